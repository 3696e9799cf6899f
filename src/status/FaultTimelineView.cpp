#include "status/FaultTimelineView.h"

#include <QDateTime>
#include <QPainter>

#include <algorithm>
#include <array>

namespace veltar {

namespace {

constexpr int MinRows = 3;
constexpr int Margin = 4;
constexpr int MinBarWidth = 4;
// Lines of the tooltip and the accessible description: the newest intervals.
constexpr int DescribedIntervals = 40;
// The axis spans at least this much, so that a fresh record is not drawn
// from a few milliseconds stretched over the whole width.
constexpr std::int64_t MinSpanMs = 10'000;
// Tick steps of the axis, in seconds: the smallest whose labels do not crowd.
constexpr std::array<std::int64_t, 18> TickStepsS{1,   2,    5,    10,   15,   30,    60,    120,   300,
                                                  600, 900,  1800, 3600, 7200, 10800, 21600, 43200, 86400};

const QColor FaultColour(0xD0, 0x20, 0x20);
const QColor NoAnswerColour(0x80, 0x80, 0x80);

int rowHeight(const QFontMetrics &fm) { return fm.height() + 4; }
int axisHeight(const QFontMetrics &fm) { return fm.height() + 8; }

} // namespace

TFaultTimelineView::TFaultTimelineView(const FaultTimeline &timeline, QWidget *parent)
    : QFrame(parent), m_timeline(timeline)
{
    setObjectName(QStringLiteral("FaultTimeline"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setFocusPolicy(Qt::TabFocus); // a screen reader's user can reach the description
    setAttribute(Qt::WA_OpaquePaintEvent);
    ApplyLanguage(QStringLiteral("English"));
}

void TFaultTimelineView::ApplyLanguage(const QString &language)
{
    m_language = language;
    setAccessibleName(language == QLatin1String("Chinese") ? QStringLiteral("故障时间线")
                                                            : QStringLiteral("Fault timeline"));
    m_described = false;
    Refresh(m_nowMs);
}

void TFaultTimelineView::Refresh(std::int64_t nowMs)
{
    m_nowMs = nowMs;
    // The texts change only with the record ("–now" stays true while a
    // fault lasts); the bars move with the clock.
    if (!m_described || m_describedRevision != m_timeline.Revision()) {
        const QString text = m_timeline.Describe(m_language, DescribedIntervals).join(QLatin1Char('\n'));
        setToolTip(text);
        setAccessibleDescription(text);
        m_describedRevision = m_timeline.Revision();
        m_described = true;
    }
    // Repainted only when what it shows changed: on a long record a second
    // moves no bar and no tick by a whole pixel.
    if (!m_painted || SceneAt(m_nowMs) != *m_painted)
        update();
}

int TFaultTimelineView::PreferredHeight() const
{
    const QFontMetrics fm = fontMetrics();
    const int rows = std::max(MinRows, int(m_timeline.Rows().size()));
    return 2 * frameWidth() + 2 * Margin + rows * rowHeight(fm) + axisHeight(fm);
}

TFaultTimelineView::Scene TFaultTimelineView::SceneAt(std::int64_t now) const
{
    Scene scene;
    const QFontMetrics fm = fontMetrics();
    const QRect area = contentsRect().adjusted(Margin, Margin, -Margin, -Margin);
    const bool cn = m_language == QLatin1String("Chinese");
    const std::vector<int> rows = m_timeline.Rows();
    const int rowH = rowHeight(fm);
    scene.size = size();
    scene.axisTop = area.bottom() + 1 - axisHeight(fm);

    // Where each row is drawn (-1: not drawn), and the caption column.
    std::array<int, TimelineRowCount> slot;
    slot.fill(-1);
    int captionWidth = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        slot[std::size_t(rows[i])] = int(i);
        const BiText caption = TimelineRowCaption(rows[i]);
        captionWidth = std::max(captionWidth, fm.horizontalAdvance(cn ? caption.cn : caption.en));
    }
    captionWidth = std::min(captionWidth + 2 * Margin, area.width() * 2 / 5);
    scene.plotLeft = area.left() + captionWidth;
    scene.plotRight = area.right();
    const int plotLeft = scene.plotLeft;
    const int plotRight = scene.plotRight;
    const QRect rowsArea(plotLeft, area.top(), plotRight - plotLeft + 1, scene.axisTop - area.top());

    if (rows.empty()) {
        scene.texts.push_back({rowsArea, int(Qt::AlignCenter), m_timeline.Describe(m_language, 0).value(0)});
        if (!m_timeline.Started())
            return scene;
    }
    scene.axis = true;

    // The time axis: from Start (or from where the record is complete) to now.
    const std::int64_t from = std::max(m_timeline.StartMs(), m_timeline.DroppedUntilMs());
    const std::int64_t to = std::max(m_timeline.EndMs(now), from + MinSpanMs);
    const double pxPerMs = double(plotRight - plotLeft) / double(to - from);
    const auto x = [&](std::int64_t ms) { return plotLeft + int((std::clamp(ms, from, to) - from) * pxPerMs); };

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QRect line(area.left(), area.top() + int(i) * rowH, area.width(), rowH);
        if (i % 2)
            scene.stripes.push_back(line.adjusted(captionWidth, 0, 0, 0));
        const BiText caption = TimelineRowCaption(rows[i]);
        scene.texts.push_back({QRect(area.left(), line.top(), captionWidth - Margin, rowH),
                               int(Qt::AlignLeft | Qt::AlignVCenter),
                               fm.elidedText(cn ? caption.cn : caption.en, Qt::ElideRight, captionWidth - Margin)});
    }

    // The bars, at least MinBarWidth wide so that a short fault (or the
    // moment the printer was found silent) still shows.
    const std::int64_t end = m_timeline.EndMs(now);
    for (const FaultInterval &interval : m_timeline.Intervals()) {
        const int s = slot[std::size_t(interval.row)];
        if (s < 0 || (!interval.open() && interval.toMs < from))
            continue;
        const int right = std::max(x(interval.open() ? end : interval.toMs), plotLeft + MinBarWidth);
        const int left = std::min(x(interval.fromMs), right - MinBarWidth);
        scene.bars.push_back({QRect(left, area.top() + s * rowH + 2, right - left, rowH - 4),
                              interval.row == TimelineNoAnswerRow});
    }

    // Ticks at whole clock steps, hh:mm:ss.
    const int labelWidth = fm.horizontalAdvance(QStringLiteral("00:00:00")) + 3 * Margin;
    const int maxTicks = std::max(1, (plotRight - plotLeft) / labelWidth);
    std::int64_t stepMs = TickStepsS.back() * 1000;
    for (std::int64_t stepS : TickStepsS) {
        if ((to - from) / (stepS * 1000) + 1 <= maxTicks) {
            stepMs = stepS * 1000;
            break;
        }
    }
    const std::int64_t utcOffsetMs = std::int64_t(QDateTime::fromMSecsSinceEpoch(from).offsetFromUtc()) * 1000;
    std::int64_t tick = ((from + utcOffsetMs + stepMs - 1) / stepMs) * stepMs - utcOffsetMs;
    int labelsRight = plotLeft - Margin; // a label that would overlap the one before is left out
    for (; tick <= to; tick += stepMs) {
        const int tx = x(tick);
        scene.ticks.push_back(tx);
        const QString label = QDateTime::fromMSecsSinceEpoch(tick).toString(QStringLiteral("hh:mm:ss"));
        const int w = fm.horizontalAdvance(label);
        const int lx = std::clamp(tx - w / 2, plotLeft, plotRight - w);
        if (lx < labelsRight + Margin)
            continue;
        scene.texts.push_back({QRect(lx, scene.axisTop + 4, w, fm.height()), int(Qt::AlignCenter), label});
        labelsRight = lx + w;
    }
    return scene;
}

void TFaultTimelineView::paintEvent(QPaintEvent *event)
{
    // The view paints all of itself (it is opaque), so the window behind
    // it is not painted again on every repaint.
    {
        QPainter background(this);
        background.fillRect(rect(), palette().color(QPalette::Window));
    }
    QFrame::paintEvent(event);
    Scene scene = SceneAt(m_nowMs);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    for (const QRect &stripe : scene.stripes)
        painter.fillRect(stripe, palette().color(QPalette::AlternateBase));
    for (const Scene::Bar &bar : scene.bars)
        painter.fillRect(bar.rect, bar.noAnswer ? NoAnswerColour : FaultColour);
    if (scene.axis) {
        painter.drawLine(scene.plotLeft, scene.axisTop, scene.plotRight, scene.axisTop);
        for (int tx : scene.ticks)
            painter.drawLine(tx, scene.axisTop, tx, scene.axisTop + 3);
    }
    for (const Scene::Text &text : scene.texts)
        painter.drawText(text.rect, text.flags, text.text);
    m_painted = std::move(scene);
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_FaultTimelineView.cpp"
