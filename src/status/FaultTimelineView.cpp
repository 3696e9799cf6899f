#include "status/FaultTimelineView.h"

#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>

#include <algorithm>
#include <array>

namespace veltar {

namespace {

constexpr int MinRows = 3;
constexpr int Margin = 4;
constexpr int MinBarWidth = 4;
// Lines of the tooltip and the accessible description: the newest intervals.
constexpr int DescribedIntervals = 40;
// The axis spans at least a minute: a fresh record is not drawn from a few
// seconds stretched over the whole width, and its first minute is drawn on
// one scale.
constexpr std::int64_t MinSpanMs = 60'000;
// While the record runs, the axis reaches past now to the next of these
// spans (in tenths of a power of ten seconds: 60 s, 80 s, 100 s, 120 s,
// 150 s ...): the scale changes only when now reaches the end, at most a
// third later each time, and between those moments a reading moves only the
// ends of the open bars.
constexpr std::array<std::int64_t, 10> SpanSteps{10, 12, 15, 20, 25, 30, 40, 50, 60, 80};

// The axis end for a record from `from` to `end`.
std::int64_t axisEnd(std::int64_t from, std::int64_t end, bool running)
{
    const std::int64_t span = std::max(end - from, MinSpanMs);
    if (!running)
        return from + span;
    for (std::int64_t scale = 100;; scale *= 10) {
        for (const std::int64_t step : SpanSteps) {
            if (step * scale >= span)
                return from + step * scale;
        }
    }
}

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
    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setObjectName(QStringLiteral("FaultTimelineScroll"));
    m_scroll->hide();
    connect(m_scroll, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    ApplyLanguage(QStringLiteral("English"));
}

void TFaultTimelineView::ApplyLanguage(const QString &language)
{
    m_language = language;
    const bool cn = language == QLatin1String("Chinese");
    setAccessibleName(cn ? QStringLiteral("故障时间线") : QStringLiteral("Fault timeline"));
    m_scroll->setAccessibleName(cn ? QStringLiteral("故障时间线的行") : QStringLiteral("Fault timeline rows"));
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
        updateScroll(true);
    }
    // Repainted only where what it shows changed: on a long record a second
    // moves no bar by a whole pixel, and while the scale stays a reading
    // moves only the ends of the open bars.
    if (!m_painted) {
        update();
        return;
    }
    const Scene scene = SceneAt(m_nowMs);
    if (scene == *m_painted)
        return;
    Scene barsOnly = scene;
    barsOnly.bars = m_painted->bars;
    if (barsOnly != *m_painted || scene.bars.size() != m_painted->bars.size()) {
        update();
        return;
    }
    // The pixels one bar covers and the other does not; a bar that changed
    // colour, all of both.
    QRegion changed;
    for (std::size_t i = 0; i < scene.bars.size(); ++i) {
        const Scene::Bar &was = m_painted->bars[i];
        const Scene::Bar &is = scene.bars[i];
        if (is == was)
            continue;
        if (is.noAnswer != was.noAnswer)
            changed += QRegion(was.rect).united(is.rect);
        else
            changed += QRegion(was.rect).xored(QRegion(is.rect));
    }
    update(changed);
}

int TFaultTimelineView::heightFor(int rows) const
{
    const QFontMetrics fm = fontMetrics();
    return 2 * frameWidth() + 2 * Margin + std::max(MinRows, rows) * rowHeight(fm) + axisHeight(fm);
}

int TFaultTimelineView::PreferredHeight() const { return heightFor(int(m_timeline.Rows().size())); }

int TFaultTimelineView::MinimumHeight() const { return heightFor(MinRows); }

int TFaultTimelineView::rowsThatFit() const
{
    const QFontMetrics fm = fontMetrics();
    const int rowsHeight = contentsRect().height() - 2 * Margin - axisHeight(fm);
    return std::max(1, rowsHeight / rowHeight(fm));
}

void TFaultTimelineView::updateScroll(bool scrollToNewest)
{
    const std::vector<int> rows = m_timeline.Rows();
    const int fit = rowsThatFit();
    const int hidden = std::max(0, int(rows.size()) - fit);
    m_scroll->setRange(0, hidden);
    m_scroll->setPageStep(fit);
    m_scroll->setVisible(hidden > 0);
    if (hidden > 0) {
        const QFontMetrics fm = fontMetrics();
        const QRect area = contentsRect().adjusted(Margin, Margin, -Margin, -Margin);
        const int width = m_scroll->sizeHint().width();
        m_scroll->setGeometry(area.right() + 1 - width, area.top(), width, fit * rowHeight(fm));
    }
    if (scrollToNewest && hidden > 0 && !m_timeline.Intervals().empty()) {
        const int newest = m_timeline.Intervals().back().row;
        const int index = int(std::find(rows.begin(), rows.end(), newest) - rows.begin());
        if (index < m_scroll->value())
            m_scroll->setValue(index);
        else if (index >= m_scroll->value() + fit)
            m_scroll->setValue(index - fit + 1);
    }
}

void TFaultTimelineView::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    updateScroll(true);
}

std::vector<int> TFaultTimelineView::ShownRows() const
{
    const std::vector<int> rows = m_timeline.Rows();
    const int first = m_scroll->value(); // 0 while every row fits
    const int count = std::min(int(rows.size()) - first, rowsThatFit());
    return std::vector<int>(rows.begin() + first, rows.begin() + first + std::max(0, count));
}

TFaultTimelineView::Scene TFaultTimelineView::SceneAt(std::int64_t now) const
{
    const std::int64_t from = std::max(m_timeline.StartMs(), m_timeline.DroppedUntilMs());
    const std::int64_t to = axisEnd(from, m_timeline.EndMs(now), m_timeline.Running());
    // Everything but the bars (captions, stripes, axis, ticks and their
    // labels) is laid out again only when one of its inputs changed: while
    // the scale holds, a reading lays out no text.
    FrameKey key{size(),
                 font(),
                 m_language,
                 m_timeline.Revision(),
                 m_timeline.Rows(),
                 m_scroll->value(),
                 m_scroll->isHidden(),
                 m_timeline.Started(),
                 from,
                 to};
    if (!m_frame || m_frame->first != key)
        m_frame.emplace(key, frameFor(key.rows, from, to));
    Scene scene = m_frame->second;
    if (!scene.axis)
        return scene;

    const QRect area = contentsRect().adjusted(Margin, Margin, -Margin, -Margin);
    const int rowH = rowHeight(fontMetrics());
    const double pxPerMs = double(scene.plotRight - scene.plotLeft) / double(to - from);
    const auto x = [&](std::int64_t ms) { return scene.plotLeft + int((std::clamp(ms, from, to) - from) * pxPerMs); };
    // Where each row is drawn (-1: not drawn).
    std::array<int, TimelineRowCount> slot;
    slot.fill(-1);
    const std::vector<int> rows = ShownRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        slot[std::size_t(rows[i])] = int(i);

    // The bars, at least MinBarWidth wide so that a short fault (or the
    // moment the printer was found silent) still shows.
    const std::int64_t end = m_timeline.EndMs(now);
    for (const FaultInterval &interval : m_timeline.Intervals()) {
        const int s = slot[std::size_t(interval.row)];
        if (s < 0 || (!interval.open() && interval.toMs < from))
            continue;
        const int right = std::max(x(interval.open() ? end : interval.toMs), scene.plotLeft + MinBarWidth);
        const int left = std::min(x(interval.fromMs), right - MinBarWidth);
        scene.bars.push_back(
            {QRect(left, area.top() + s * rowH + 2, right - left, rowH - 4), interval.row == TimelineNoAnswerRow});
    }
    return scene;
}

TFaultTimelineView::Scene TFaultTimelineView::frameFor(const std::vector<int> &allRows, std::int64_t from,
                                                       std::int64_t to) const
{
    Scene scene;
    const QFontMetrics fm = fontMetrics();
    const QRect area = contentsRect().adjusted(Margin, Margin, -Margin, -Margin);
    const bool cn = m_language == QLatin1String("Chinese");
    const std::vector<int> rows = ShownRows();
    const int rowH = rowHeight(fm);
    scene.size = size();
    scene.axisTop = area.bottom() + 1 - axisHeight(fm);

    // The caption column keeps its width while the rows scroll.
    int captionWidth = 0;
    for (int row : allRows) {
        const BiText caption = TimelineRowCaption(row);
        captionWidth = std::max(captionWidth, fm.horizontalAdvance(cn ? caption.cn : caption.en));
    }
    captionWidth = std::min(captionWidth + 2 * Margin, area.width() * 2 / 5);
    scene.plotLeft = area.left() + captionWidth;
    scene.plotRight = area.right() - (m_scroll->isHidden() ? 0 : m_scroll->width() + Margin);
    const int plotLeft = scene.plotLeft;
    const int plotRight = scene.plotRight;
    const QRect rowsArea(plotLeft, area.top(), plotRight - plotLeft + 1, scene.axisTop - area.top());

    if (allRows.empty()) {
        scene.texts.push_back({rowsArea, int(Qt::AlignCenter), m_timeline.Describe(m_language, 0).value(0)});
        if (!m_timeline.Started())
            return scene;
    }
    scene.axis = true;

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QRect line(area.left(), area.top() + int(i) * rowH, area.width(), rowH);
        if (i % 2)
            scene.stripes.push_back(line.adjusted(captionWidth, 0, 0, 0));
        const BiText caption = TimelineRowCaption(rows[i]);
        scene.texts.push_back({QRect(area.left(), line.top(), captionWidth - Margin, rowH),
                               int(Qt::AlignLeft | Qt::AlignVCenter),
                               fm.elidedText(cn ? caption.cn : caption.en, Qt::ElideRight, captionWidth - Margin)});
    }

    // Ticks at whole clock steps, hh:mm:ss.
    const double pxPerMs = double(plotRight - plotLeft) / double(to - from);
    const auto x = [&](std::int64_t ms) { return plotLeft + int((std::clamp(ms, from, to) - from) * pxPerMs); };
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
    // it is not painted again on every repaint. The frame is drawn only when
    // the area to paint reaches it.
    const QRegion area = event->region();
    const bool frame = !area.subtracted(contentsRect()).isEmpty();
    if (frame) {
        {
            QPainter background(this);
            background.fillRect(rect(), palette().color(QPalette::Window));
        }
        QFrame::paintEvent(event);
    }
    Scene scene = SceneAt(m_nowMs);
    QPainter painter(this);
    if (!frame)
        painter.fillRect(area.boundingRect(), palette().color(QPalette::Window));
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
    // Only the texts in the area to paint are laid out (a reading repaints
    // the ends of the bars, nothing else).
    for (const Scene::Text &text : scene.texts) {
        if (area.intersects(text.rect))
            painter.drawText(text.rect, text.flags, text.text);
    }
    m_painted = std::move(scene);
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_FaultTimelineView.cpp"
