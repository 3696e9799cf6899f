/*
 * Paints a caption from a cached static layout and a time from cached glyphs, handing the whole
 * paint to QLabel when that is not possible. ShowTime also sets the ordinary label text, which the
 * fallback draws and paintEvent compares with the cached parts. Both caches depend on the font and
 * are dropped together in changeEvent.
 */
#include "app/ClockPanel.h"

#include <QEvent>
#include <QGlyphRun>
#include <QPainter>

namespace veltar {

TClockPanel::TClockPanel(QWidget *parent) : QLabel(parent) {}

void TClockPanel::ShowTime(const QString &caption, const QString &time)
{
    if (caption != m_caption) {
        m_caption = caption;
        m_captionText = QStaticText(caption);
        m_captionText.setTextFormat(Qt::PlainText);
    }
    m_time = time;
    setText(caption + time);
}

void TClockPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // Laid out and looked up again in the new font.
        m_captionText = QStaticText(m_caption);
        m_captionText.setTextFormat(Qt::PlainText);
        // Glyph indexes are valid for one raw font only, so both go together; the next fast paint
        // fetches the font again.
        m_rawFont = QRawFont();
        m_glyphs.clear();
    }
    QLabel::changeEvent(event);
}

TClockPanel::Glyph TClockPanel::glyphFor(QChar c)
{
    const auto found = m_glyphs.constFind(c);
    if (found != m_glyphs.constEnd())
        return *found;
    Glyph glyph;
    // Letters of scripts that join or reorder need the whole text shaped.
    const QChar::Script script = c.script();
    const bool standsAlone = script == QChar::Script_Common || script == QChar::Script_Latin
                             || script == QChar::Script_Han || script == QChar::Script_Inherited;
    // Half of a surrogate pair is no character, and index 0 is the font's missing glyph; both
    // leave the result at index 0.
    if (standsAlone && !c.isSurrogate() && m_rawFont.isValid()) {
        const QList<quint32> indexes = m_rawFont.glyphIndexesForString(QString(c));
        if (indexes.size() == 1 && indexes.front() != 0) {
            glyph.index = indexes.front();
            glyph.advance = m_rawFont.advancesForGlyphIndexes(indexes).front().x();
        }
    }
    // Failures are stored too, so they are not looked up again.
    m_glyphs.insert(c, glyph);
    return glyph;
}

void TClockPanel::paintEvent(QPaintEvent *event)
{
    if (m_caption.isEmpty() || text() != m_caption + m_time || alignment() != (Qt::AlignLeft | Qt::AlignVCenter)
        || indent() > 0 || margin() != 0 || layoutDirection() == Qt::RightToLeft) {
        QLabel::paintEvent(event);
        return;
    }
    if (!m_rawFont.isValid())
        m_rawFont = QRawFont::fromFont(font());
    QList<quint32> indexes;
    QList<QPointF> positions;
    qreal x = 0;
    // Runs before the painter is opened, because QLabel's fallback opens its own. With advances of
    // 7, three characters sit at 0, 7 and 14.
    for (const QChar c : std::as_const(m_time)) {
        const Glyph glyph = glyphFor(c);
        if (glyph.index == 0) {
            QLabel::paintEvent(event);
            return;
        }
        indexes << glyph.index;
        positions << QPointF(x, 0);
        x += glyph.advance;
    }

    QPainter painter(this);
    drawFrame(&painter);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.setFont(font());
    // Where a label puts one line of text: at the left, centred vertically.
    const QRect area = contentsRect();
    const QFontMetrics fm = fontMetrics();
    const int top = area.top() + (area.height() - fm.height()) / 2;
    painter.drawStaticText(QPoint(area.left(), top), m_captionText);
    if (indexes.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(m_rawFont);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    // Static text is placed by its top, a glyph run by its baseline: with top 2 and ascent 12 the
    // run sits at 14.
    painter.drawGlyphRun(QPointF(area.left() + m_captionText.size().width(), top + fm.ascent()), run);
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_ClockPanel.cpp"
