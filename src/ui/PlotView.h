#pragma once
// A small line chart painted with QPainter: two linear axes with ticks,
// labels and a grid, any number of polylines with a legend, an optional
// horizontal threshold line and an optional shaded range of x. The ends of
// the y axis lie a few pixels inside the plot's frame, so that a line at the
// axis' min or max shows clear of the frame.
//
// The picture is described by a Plot and painted by PaintPlot into any
// QPainter: TPlotView shows it in a window, RenderPlot paints it into an
// image for a PNG file. Numbers on the axes are written in the plot's
// locale: '.' as the decimal point unless the window that shows the plot
// writes its own numbers in the user's locale (one rule per window).
//
// Cost: painting maps the points through the painter's transform and draws
// each series with one or a few drawPolyline calls; it allocates nothing per
// point. A caller that updates a series often refills its points (clear()
// keeps the list's capacity) and calls update() on the view.

#include <QColor>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

namespace veltar {

struct PlotAxis {
    QString title;     // under the x axis, beside the y axis; empty: none
    double min = 0.0;  // the axis shows [min, max]; max > min
    double max = 1.0;
    double tickStep = 0.0; // distance of labelled ticks; 0 or less: a 1-2-5 step for about six ticks
    int decimals = -1;     // digits after the point in the labels; -1: as many as the step needs
};

struct PlotSeries {
    QString name;         // legend text; a series without a name has no legend entry
    QColor color;
    QList<QPointF> points; // in axis units, in drawing order; a NaN (or infinite) value breaks the line there
};

// A horizontal line across the plot at value y, dashed, with an optional label at its right end.
struct PlotThreshold {
    double y = 0.0;
    QString label;
    QColor color = QColor(200, 0, 0);
};

// The part of the plot between x values from and to, shaded over its whole
// height, with an optional label at its top.
struct PlotRange {
    double from = 0.0;
    double to = 0.0;
    QString label;
    QColor color = QColor(255, 200, 0, 90);
};

struct Plot {
    QString title; // above the plot; empty: none
    PlotAxis x;
    PlotAxis y;
    QList<PlotSeries> series;
    std::optional<PlotThreshold> threshold;
    std::optional<PlotRange> shaded;
    bool legend = true; // the named series, one per line, to the right of the plot
    QLocale numbers = QLocale::c(); // writes the axes' numbers (decimal point, minus sign)
};

// Paints plot into area with font for every text. Colours come from palette:
// Base fills the background, Text draws axes and texts, Midlight the grid.
void PaintPlot(QPainter &painter, const QRectF &area, const Plot &plot, const QFont &font, const QPalette &palette);

// The plot as an opaque image of size pixels (for a PNG file).
QImage RenderPlot(const Plot &plot, QSize size, const QFont &font, const QPalette &palette);

// Ticks of an axis: the first multiple of the step at or above min, then one
// step at a time up to max. Exposed for the tests.
QList<double> PlotTicks(const PlotAxis &axis);
// A tick's label with the axis' decimals, in locale, without group
// separators ("0.5", "-120", "2.50"; "2,50" in a German locale).
QString PlotTickLabel(const PlotAxis &axis, double value, const QLocale &locale = QLocale::c());

// Shows a Plot. Change it through plot() and call update(), or use setPlot().
class TPlotView : public QWidget {
    Q_OBJECT

public:
    explicit TPlotView(QWidget *parent = nullptr);

    const Plot &plot() const { return m_plot; }
    Plot &plot() { return m_plot; }
    void setPlot(Plot plot);

    // What the view shows now, at its own size or another one.
    QImage render(QSize size = QSize()) const;

    QSize sizeHint() const override { return {480, 260}; }
    QSize minimumSizeHint() const override { return {240, 140}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Plot m_plot;
};

} // namespace veltar
