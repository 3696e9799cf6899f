/*
 * Paints a plot with its axes, band, threshold, series and legend, for the widget and for images
 * alike. PaintPlot does the whole drawing: it computes the ticks first, because the width of their
 * labels decides where the frame lies, then derives the mapping from axis units to pixels, and
 * then paints from back to front. Both RenderPlot and TPlotView's paint event end in it, so a
 * change there shows in both. It keeps nothing between calls and gives the painter back in the
 * state it came in.
 */
#include "ui/PlotView.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace veltar {

namespace {

constexpr double Pad = 6.0;       // space between the parts of the picture
constexpr double TickLength = 4.0;
constexpr double SwatchLength = 18.0;
constexpr double ValueInset = 6.0; // between the frame and the ends of the y axis
constexpr int MaxTicks = 200;     // a step far too small for the range gives no more ticks than this

// 1, 2 or 5 times a power of ten, the nearest at or above raw.
double niceStep(double raw)
{
    // Written as a negation so that NaN is caught along with zero and negative values.
    if (!(raw > 0.0) || !std::isfinite(raw))
        return 1.0;
    // For raw = 16.7 the power is 10 and f is 1.67, so the step is 20; for raw = 0.83 the power is
    // 0.1 and f is 8.3, so the step is 1.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    const double nice = f <= 1.0 ? 1.0 : f <= 2.0 ? 2.0 : f <= 5.0 ? 5.0 : 10.0;
    return nice * power;
}

double tickStep(const PlotAxis &axis)
{
    // Without a step of its own, an axis gets a sixth of its range rounded up, so at most six
    // intervals: 0 to 100 gives 20.
    return axis.tickStep > 0.0 ? axis.tickStep : niceStep((axis.max - axis.min) / 6.0);
}

// The fewest decimals that write every multiple of step exactly.
int decimalsFor(const PlotAxis &axis)
{
    if (axis.decimals >= 0)
        return axis.decimals;
    const double step = tickStep(axis);
    // A step of 0.25 scales to 0.25, 2.5 and 25, so two decimals. The tolerance is relative to the
    // scaled step, which keeps a tiny step from passing as zero; such a step ends at the limit of
    // six.
    for (int d = 0; d < 6; ++d) {
        const double scaled = step * std::pow(10.0, d);
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled)
            return d;
    }
    return 6;
}

// Must hold before anything divides by the range. An empty or reversed axis fails as well as one
// with a NaN or infinite end.
bool validAxis(const PlotAxis &axis)
{
    return std::isfinite(axis.min) && std::isfinite(axis.max) && axis.max > axis.min;
}

bool isGap(const QPointF &p) { return !std::isfinite(p.x()) || !std::isfinite(p.y()); }

// Draws the runs of points between gaps; a run of one point is drawn as a dot.
void drawSeries(QPainter &painter, const QList<QPointF> &points)
{
    const QPointF *data = points.constData();
    const qsizetype n = points.size();
    qsizetype start = 0;
    while (start < n) {
        // With a gap at index 2 of five points, the runs are 0 to 1 and 3 to 4. Gaps at the end
        // leave start and end both at n, so nothing is drawn and the loop stops.
        while (start < n && isGap(data[start]))
            ++start;
        qsizetype end = start;
        while (end < n && !isGap(data[end]))
            ++end;
        if (end - start == 1)
            painter.drawPoints(data + start, 1);
        else if (end - start > 1)
            painter.drawPolyline(data + start, int(end - start));
        start = end;
    }
}

} // namespace

QList<double> PlotTicks(const PlotAxis &axis)
{
    QList<double> ticks;
    if (!validAxis(axis))
        return ticks;
    const double step = tickStep(axis);
    // The first tick as a whole number of steps: an axis from 3 to 17 with step 5 starts at 1 and
    // gives 5, 10 and 15. The small allowance keeps a tick at min when the division comes out
    // slightly high.
    const double first = std::ceil(axis.min / step - 1e-9);
    for (int i = 0; i < MaxTicks; ++i) {
        // Multiplied afresh for each tick, so rounding errors do not add up along the axis.
        double value = (first + i) * step;
        // The same kind of allowance keeps a tick that falls on max.
        if (value > axis.max + step * 1e-9)
            break;
        if (std::abs(value) < step * 1e-9)
            value = 0.0; // no "-0"
        ticks << value;
    }
    return ticks;
}

QString PlotTickLabel(const PlotAxis &axis, double value, const QLocale &locale)
{
    // Only grouping is turned off, giving 10000 rather than 10,000; the locale's decimal sign and
    // other options stay.
    QLocale plain = locale;
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return plain.toString(value, 'f', decimalsFor(axis));
}

void PaintPlot(QPainter &painter, const QRectF &area, const Plot &plot, const QFont &font, const QPalette &palette)
{
    painter.save();
    // Filled before the first check, so a plot that cannot be drawn still leaves a clean
    // background; the widget counts on this for its opaque painting.
    painter.fillRect(area, palette.color(QPalette::Base));
    if (!validAxis(plot.x) || !validAxis(plot.y)) {
        painter.restore();
        return;
    }
    painter.setFont(font);
    // Measured for the device painted on, so the room set aside fits the text at that device's
    // resolution.
    const QFontMetricsF fm(font, painter.device());
    const double line = fm.height();
    const QColor text = palette.color(QPalette::Text);

    const QList<double> xTicks = PlotTicks(plot.x);
    const QList<double> yTicks = PlotTicks(plot.y);
    double yLabelWidth = 0.0;
    for (double v : yTicks)
        yLabelWidth = std::max(yLabelWidth, fm.horizontalAdvance(PlotTickLabel(plot.y, v, plot.numbers)));
    // The last x label is centred on its tick, so up to half of it can stick out to the right of
    // the frame.
    const double lastXLabelHalf =
        xTicks.isEmpty() ? 0.0 : fm.horizontalAdvance(PlotTickLabel(plot.x, xTicks.constLast(), plot.numbers)) / 2.0;

    double legendWidth = 0.0;
    int legendEntries = 0;
    if (plot.legend) {
        for (const PlotSeries &s : plot.series) {
            if (s.name.isEmpty())
                continue;
            ++legendEntries;
            legendWidth = std::max(legendWidth, fm.horizontalAdvance(s.name));
        }
        // The three pads go before the swatch, between swatch and name, and after the name.
        if (legendEntries > 0)
            legendWidth += SwatchLength + 3 * Pad;
    }

    // The plot's frame, after room for the texts around it.
    const double left = area.left() + Pad + (plot.y.title.isEmpty() ? 0.0 : line + Pad) + yLabelWidth + TickLength
                        + 2.0;
    // The extra half line is for the topmost y label, which is centred on its tick and may reach
    // above the frame. With a title and a line height of 14, the frame starts 6 + 20 + 7 = 33
    // below the area's top.
    const double top = area.top() + Pad + (plot.title.isEmpty() ? 0.0 : line + Pad) + line / 2.0;
    const double right = area.right() - Pad - (legendEntries > 0 ? legendWidth + Pad : 0.0)
                         - std::max(lastXLabelHalf, 2.0);
    const double bottom = area.bottom() - Pad - (plot.x.title.isEmpty() ? 0.0 : line) - line - TickLength;
    const QRectF frame(QPointF(left, top), QPointF(right, bottom));
    // Also catches a negative width or height, when the texts need more room than the area has.
    if (frame.width() < 10.0 || frame.height() < 10.0) {
        painter.restore();
        return; // too small to show anything readable
    }

    // The ends of the y axis lie a little inside the frame: a line at the
    // axis' min or max (a sensor stuck at full scale, or dead at 0 V) is
    // drawn clear of the frame, not on it or under the x axis.
    const double inset = std::min(ValueInset, frame.height() / 8.0);
    const double valuesBottom = frame.bottom() - inset;
    const double sx = frame.width() / (plot.x.max - plot.x.min);
    // Negative because values grow upwards and pixel rows downwards. In a frame 200 high the inset
    // is 6, so an axis from 0 to 10 gets -18.8 pixels per unit, and 10 lands 6 below the frame's
    // top.
    const double sy = -(frame.height() - 2.0 * inset) / (plot.y.max - plot.y.min);
    // The same mapping as mapX and mapY, as a matrix, so that the series can be drawn from their
    // points as they are.
    const QTransform toFrame(sx, 0.0, 0.0, sy, frame.left() - sx * plot.x.min, valuesBottom - sy * plot.y.min);
    auto mapX = [&](double x) { return frame.left() + (x - plot.x.min) * sx; };
    auto mapY = [&](double y) { return valuesBottom + (y - plot.y.min) * sy; };

    if (!plot.title.isEmpty()) {
        painter.setPen(text);
        painter.drawText(QRectF(area.left(), area.top() + Pad, area.width(), line), Qt::AlignHCenter | Qt::AlignTop,
                         plot.title);
    }

    if (plot.shaded) {
        // The ends may come in either order and are cut to the axis: 12 to 8 on an axis from 0 to
        // 10 shades 8 to 10.
        const double from = std::clamp(std::min(plot.shaded->from, plot.shaded->to), plot.x.min, plot.x.max);
        const double to = std::clamp(std::max(plot.shaded->from, plot.shaded->to), plot.x.min, plot.x.max);
        const QRectF band(QPointF(mapX(from), frame.top()), QPointF(mapX(to), frame.bottom()));
        painter.fillRect(band, plot.shaded->color);
        if (!plot.shaded->label.isEmpty()) {
            painter.setPen(text);
            // Wider than the band by 100 on each side, so that a label longer than a narrow band
            // is still centred on it.
            painter.drawText(QRectF(band.left() - 100.0, frame.top() + 2.0, band.width() + 200.0, line),
                             Qt::AlignHCenter | Qt::AlignTop, plot.shaded->label);
        }
    }

    // Grid, ticks and their labels.
    painter.setPen(QPen(palette.color(QPalette::Midlight), 0));
    // Drawn after the band, so the grid shows through it, and before the series, which lie on top.
    for (double v : xTicks)
        painter.drawLine(QPointF(mapX(v), frame.top()), QPointF(mapX(v), frame.bottom()));
    for (double v : yTicks)
        painter.drawLine(QPointF(frame.left(), mapY(v)), QPointF(frame.right(), mapY(v)));
    painter.setPen(QPen(text, 0));
    for (double v : xTicks) {
        const double x = mapX(v);
        painter.drawLine(QPointF(x, frame.bottom()), QPointF(x, frame.bottom() + TickLength));
        painter.drawText(QRectF(x - 100.0, frame.bottom() + TickLength, 200.0, line), Qt::AlignHCenter | Qt::AlignTop,
                         PlotTickLabel(plot.x, v, plot.numbers));
    }
    for (double v : yTicks) {
        const double y = mapY(v);
        painter.drawLine(QPointF(frame.left() - TickLength, y), QPointF(frame.left(), y));
        painter.drawText(QRectF(frame.left() - TickLength - 2.0 - yLabelWidth, y - line / 2.0, yLabelWidth, line),
                         Qt::AlignRight | Qt::AlignVCenter, PlotTickLabel(plot.y, v, plot.numbers));
    }
    if (!plot.x.title.isEmpty())
        painter.drawText(QRectF(frame.left(), frame.bottom() + TickLength + line, frame.width(), line),
                         Qt::AlignHCenter | Qt::AlignTop, plot.x.title);
    if (!plot.y.title.isEmpty()) {
        painter.save();
        // After the turn, the text's own x axis runs up the screen and its y axis to the right.
        // The origin is halfway up the frame, so a rectangle from minus half to plus half its
        // height centres the title along the y axis.
        painter.translate(area.left() + Pad, frame.center().y());
        painter.rotate(-90.0);
        painter.drawText(QRectF(-frame.height() / 2.0, 0.0, frame.height(), line), Qt::AlignHCenter | Qt::AlignTop,
                         plot.y.title);
        painter.restore();
    }
    painter.drawRect(frame);

    // The series and the threshold, kept inside the frame.
    painter.save();
    // Set while coordinates are still pixels. Points beyond an axis are not filtered out; their
    // lines are cut off here.
    painter.setClipRect(frame);
    painter.setRenderHint(QPainter::Antialiasing);
    if (plot.threshold) {
        const double y = std::floor(mapY(plot.threshold->y)) + 0.5; // on a pixel row: a crisp dashed line
        painter.setPen(QPen(plot.threshold->color, 1.0, Qt::DashLine));
        painter.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
        if (!plot.threshold->label.isEmpty())
            painter.drawText(QRectF(frame.left(), y - line - 1.0, frame.width() - 3.0, line),
                             Qt::AlignRight | Qt::AlignBottom, plot.threshold->label);
    }
    // Combined with the painter's current transform, not put in its place. It must come after the
    // threshold, which is placed in pixels.
    painter.setTransform(toFrame, true);
    for (const PlotSeries &s : plot.series) {
        QPen pen(s.color, 1.5);
        pen.setCosmetic(true); // the width in pixels, not in axis units
        // The round cap also makes the dot of a single point round.
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        drawSeries(painter, s.points);
    }
    // Ends the clip and the axis transform; the legend lies outside the frame and is laid out in
    // pixels.
    painter.restore();

    // The legend: one line per named series, beside the plot.
    if (legendEntries > 0) {
        // Half a pad is left above and below the entries: three lines of 14 make a box 48 high.
        const QRectF box(area.right() - Pad - legendWidth, frame.top(), legendWidth, legendEntries * line + Pad);
        painter.setPen(QPen(palette.color(QPalette::Mid), 0));
        painter.drawRect(box);
        double y = box.top() + Pad / 2.0;
        for (const PlotSeries &s : plot.series) {
            if (s.name.isEmpty())
                continue;
            painter.setPen(QPen(s.color, 2.5));
            const double middle = y + line / 2.0;
            painter.drawLine(QPointF(box.left() + Pad, middle), QPointF(box.left() + Pad + SwatchLength, middle));
            painter.setPen(text);
            painter.drawText(QRectF(box.left() + 2 * Pad + SwatchLength, y, box.width(), line),
                             Qt::AlignLeft | Qt::AlignVCenter, s.name);
            y += line;
        }
    }
    painter.restore();
}

QImage RenderPlot(const Plot &plot, QSize size, const QFont &font, const QPalette &palette)
{
    QImage image(size, QImage::Format_RGB32);
    // An empty size gives a null image, which no painter can be opened on.
    if (image.isNull())
        return image;
    QPainter painter(&image);
    PaintPlot(painter, QRectF(QPointF(0, 0), QSizeF(size)), plot, font, palette);
    return image;
}

TPlotView::TPlotView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent); // PaintPlot fills every pixel
}

void TPlotView::setPlot(Plot plot)
{
    m_plot = std::move(plot);
    // Only schedules a repaint, so several plots set in a row may cost one drawing, of the last.
    update();
}

QImage TPlotView::render(QSize size) const
{
    // A default QSize is invalid and stands for the widget's present size; 0 by 0 counts as valid
    // and gives a null image.
    return RenderPlot(m_plot, size.isValid() ? size : this->size(), font(), palette());
}

void TPlotView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Lays out the whole widget whatever part was exposed, since the frame depends on the full
    // size.
    PaintPlot(painter, rect(), m_plot, font(), palette());
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_PlotView.cpp"
