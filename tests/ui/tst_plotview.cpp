// The line chart painter: ticks and their labels, and what lands where in
// the picture (series, gaps, threshold line, shaded range).

#include "ui/PlotView.h"

#include <QApplication>
#include <QImage>
#include <QLocale>
#include <QTest>

#include <cmath>
#include <limits>

using namespace veltar;

namespace {

const QColor Red(255, 0, 0);
const QColor Blue(0, 0, 255);

// A plot of 0..10 by 0..10 without texts, so that the frame fills nearly the
// whole image and pixels are easy to find.
Plot bare()
{
    Plot p;
    p.x.min = 0;
    p.x.max = 10;
    p.y.min = 0;
    p.y.max = 10;
    p.x.tickStep = 100; // one tick at 0 only
    p.y.tickStep = 100;
    p.legend = false;
    return p;
}

QPalette plainPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Midlight, QColor(230, 230, 230));
    palette.setColor(QPalette::Mid, QColor(160, 160, 160));
    return palette;
}

// Whether any pixel near colour c lies in r.
bool regionHas(const QImage &image, const QRect &r, const QColor &c)
{
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) < 60 && std::abs(p.green() - c.green()) < 60
                && std::abs(p.blue() - c.blue()) < 60)
                return true;
        }
    }
    return false;
}

// The rows of a band of columns from x, 8 pixels wide (wider than a dash's gap).
QRect columns(int x, int y0, int y1) { return QRect(QPoint(x, y0), QPoint(x + 7, y1)); }

} // namespace

class tst_PlotView : public QObject {
    Q_OBJECT

private slots:
    void ticks_data();
    void ticks();
    void labelsKeepThePointInACommaLocale();
    void seriesBreaksAtAGap_data();
    void seriesBreaksAtAGap();
    void thresholdAndShadedRange();
    void extremesDrawnInsideTheFrame_data();
    void extremesDrawnInsideTheFrame();
    void degenerateAxesPaintOnlyTheBackground();
};

void tst_PlotView::ticks_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("volts, step 0.5") << 0.0 << 2.5 << 0.5 << -1
                                     << QStringList{"0.0", "0.5", "1.0", "1.5", "2.0", "2.5"};
    QTest::newRow("last two minutes") << -120.0 << 0.0 << 30.0 << -1
                                      << QStringList{"-120", "-90", "-60", "-30", "0"};
    QTest::newRow("chosen step for 0..250") << 0.0 << 250.0 << 0.0 << -1
                                            << QStringList{"0", "50", "100", "150", "200", "250"};
    QTest::newRow("chosen step for 0..1") << 0.0 << 1.0 << 0.0 << -1
                                          << QStringList{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"};
    QTest::newRow("quarter steps need two decimals") << 0.0 << 1.0 << 0.25 << -1
                                                     << QStringList{"0.00", "0.25", "0.50", "0.75", "1.00"};
    QTest::newRow("range not on a step") << -7.0 << 13.0 << 5.0 << -1 << QStringList{"-5", "0", "5", "10"};
    QTest::newRow("fixed decimals") << 0.0 << 2.0 << 1.0 << 2 << QStringList{"0.00", "1.00", "2.00"};
    QTest::newRow("empty range") << 1.0 << 1.0 << 0.0 << -1 << QStringList{};
    QTest::newRow("reversed range") << 2.0 << 1.0 << 0.0 << -1 << QStringList{};
}

void tst_PlotView::ticks()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, step);
    QFETCH(int, decimals);
    QFETCH(QStringList, labels);
    PlotAxis axis;
    axis.min = min;
    axis.max = max;
    axis.tickStep = step;
    axis.decimals = decimals;
    QStringList shown;
    for (double v : PlotTicks(axis))
        shown << PlotTickLabel(axis, v);
    QCOMPARE(shown, labels);
}

void tst_PlotView::labelsKeepThePointInACommaLocale()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    PlotAxis axis;
    axis.min = 0;
    axis.max = 2.5;
    axis.tickStep = 0.5;
    const QString label = PlotTickLabel(axis, 1.5);
    QLocale::setDefault(QLocale::c());
    QCOMPARE(label, QStringLiteral("1.5"));
}

void tst_PlotView::seriesBreaksAtAGap_data()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::addColumn<QPointF>("gap");
    QTest::newRow("NaN y") << QPointF(5, nan);
    QTest::newRow("NaN x") << QPointF(nan, 5);
    QTest::newRow("infinite y") << QPointF(5, inf);
}

void tst_PlotView::seriesBreaksAtAGap()
{
    QFETCH(QPointF, gap);
    Plot p = bare();
    // A flat line at y 5 from x 0 to 4, a gap, then from x 6 to 10.
    p.series << PlotSeries{QStringLiteral("a"), Red, {{0, 5}, {4, 5}, gap, {6, 5}, {10, 5}}};
    const QImage image = RenderPlot(p, QSize(400, 300), QApplication::font(), plainPalette());
    const int h = image.height();
    // The frame spans most of the image: sample columns at 20 %, 50 % and 80 % of the width.
    QVERIFY(regionHas(image, columns(400 * 2 / 10, 0, h - 1), Red));
    QVERIFY(!regionHas(image, columns(400 / 2 - 4, 0, h - 1), Red));
    QVERIFY(regionHas(image, columns(400 * 8 / 10, 0, h - 1), Red));
}

void tst_PlotView::thresholdAndShadedRange()
{
    Plot p = bare();
    p.threshold = PlotThreshold{8.0, QString(), Blue};
    p.shaded = PlotRange{2.0, 4.0, QString(), QColor(0, 200, 0)};
    p.series << PlotSeries{QString(), Red, {{0, 2}, {10, 2}}};
    const QImage image = RenderPlot(p, QSize(400, 300), QApplication::font(), plainPalette());
    const QColor green(0, 200, 0);
    // x 3 lies inside the shaded range, x 7 outside; the threshold at y 8
    // lies above the series at y 2 in every column.
    const int inside = 400 * 3 / 10 + 8;
    const int outside = 400 * 7 / 10;
    QVERIFY(regionHas(image, columns(inside, 150, 150), green));
    QVERIFY(!regionHas(image, columns(outside, 0, 299), green));
    for (int x : {inside, outside}) {
        int blueRow = -1;
        int redRow = -1;
        for (int y = 0; y < 300; ++y) {
            if (blueRow < 0 && regionHas(image, columns(x, y, y), Blue))
                blueRow = y;
            if (redRow < 0 && regionHas(image, columns(x, y, y), Red))
                redRow = y;
        }
        QVERIFY(blueRow >= 0);
        QVERIFY(redRow >= 0);
        QVERIFY(blueRow < redRow);
    }
}

void tst_PlotView::extremesDrawnInsideTheFrame_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("at the axis' max") << 10.0;
    QTest::newRow("at the axis' min") << 0.0;
}

// A line at either end of the y axis (a sensor stuck at full scale, or dead
// at 0 V) is drawn clear of the frame: the frame's lines keep their colour
// and a gap of background lies between them and the series.
void tst_PlotView::extremesDrawnInsideTheFrame()
{
    QFETCH(double, value);
    Plot p = bare();
    p.series << PlotSeries{QString(), Red, {{0, value}, {10, value}}};
    const QImage image = RenderPlot(p, QSize(400, 300), QApplication::font(), plainPalette());
    // Down the middle column: the frame's top and bottom lines are the
    // outermost black pixels, the series the red ones.
    int frameTop = -1, frameBottom = -1, redTop = -1, redBottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (regionHas(image, QRect(200, y, 1, 1), Qt::black)) {
            frameTop = frameTop < 0 ? y : frameTop;
            frameBottom = y;
        }
        if (regionHas(image, QRect(200, y, 1, 1), Red)) {
            redTop = redTop < 0 ? y : redTop;
            redBottom = y;
        }
    }
    QVERIFY(frameTop >= 0 && frameBottom > frameTop + 20);
    QVERIFY(redTop >= 0);
    const QByteArray where = QStringLiteral("frame %1..%2, series %3..%4")
                                 .arg(frameTop).arg(frameBottom).arg(redTop).arg(redBottom).toLatin1();
    QVERIFY2(redTop > frameTop + 1 && redBottom < frameBottom - 1, where.constData());
}

// An axis with no range must not divide by zero or paint stray lines.
void tst_PlotView::degenerateAxesPaintOnlyTheBackground()
{
    Plot p = bare();
    p.x.max = p.x.min;
    p.series << PlotSeries{QStringLiteral("a"), Red, {{0, 5}, {0, 6}}};
    const QImage image = RenderPlot(p, QSize(120, 80), QApplication::font(), plainPalette());
    QCOMPARE(image.size(), QSize(120, 80));
    QVERIFY(!regionHas(image, image.rect(), Red));
    // A step far too small for the range gives a bounded number of ticks.
    PlotAxis axis;
    axis.max = 1e9;
    axis.tickStep = 1e-9;
    QVERIFY(PlotTicks(axis).size() <= 200);

    TPlotView view;
    view.setPlot(p);
    view.resize(120, 80);
    QCOMPARE(view.render().size(), QSize(120, 80));
}

QTEST_MAIN(tst_PlotView)
#include "tst_plotview.moc"
