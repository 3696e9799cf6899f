#pragma once
// The status bar's clock panel: a label whose text changes every second.
// A label lays its whole text out again (shaping it) on every paint; this one
// draws the label part from a layout made once and the time from glyphs
// looked up once per character, so a tick costs a repaint and no text
// layout. Text that it cannot draw that way (a character the font lacks, a
// script whose letters join, a text set with setText alone, a right-to-left
// layout) is painted as any label paints it.

#include <QHash>
#include <QLabel>
#include <QRawFont>
#include <QStaticText>

namespace veltar {

class TClockPanel : public QLabel {
    Q_OBJECT

public:
    explicit TClockPanel(QWidget *parent = nullptr);

    // Shows caption + time: text() is their concatenation.
    void ShowTime(const QString &caption, const QString &time);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
    };
    // The glyph of a character of the time, looked up once; index 0 when it
    // must be drawn as text.
    Glyph glyphFor(QChar c);

    QString m_caption;
    QString m_time;
    QStaticText m_captionText; // laid out when the caption or the font changes
    QRawFont m_rawFont;
    QHash<QChar, Glyph> m_glyphs;
};

} // namespace veltar
