// The calibration chart's data: the curve, the threshold and the shaded mark
// from fixed sample streams, and the CSV export.

#include "diagnostics/MarkSeries.h"

#include <QtTest>
#include <clocale>

using namespace veltar;

namespace {

// A calibration reply: the header byte, then `millimetres` of 8 samples at
// 20 hex (0.63 V), with one sample of 80 hex (2.50 V) in each listed millimetre.
QByteArray stream(int millimetres, const QList<int> &markMillimetres)
{
    QByteArray s(1 + millimetres * 8, char(0x20));
    s[0] = 0x02;
    for (int mm : markMillimetres)
        s[1 + mm * 8 + 3] = char(0x80);
    return s;
}

std::vector<std::uint8_t> samplesOf(const QByteArray &raw) { return {raw.begin(), raw.end()}; }

} // namespace

class TestMarkSeries : public QObject {
    Q_OBJECT

private slots:
    void series_data();
    void series();
    void csv();
};

void TestMarkSeries::series_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("points");
    QTest::addColumn<QPointF>("lastPoint");
    QTest::addColumn<int>("markFirst"); // -1: no mark
    QTest::addColumn<int>("markEnd");

    // Threshold 40 hex is 1.25 V.
    QTest::newRow("mark at 10 to 12 mm") << stream(250, {10, 11, 12}) << 0x40 << 2000 << QPointF(249.875, 0.625)
                                         << 10 << 13;
    QTest::newRow("mark from the very start") << stream(250, {0, 1, 2, 3, 4}) << 0x40 << 2000
                                              << QPointF(249.875, 0.625) << 0 << 5;
    // The band is the mark as far as the samples show it, not only the
    // millimetres that confirmed it.
    QList<int> from10To249;
    for (int mm = 10; mm < 250; ++mm)
        from10To249 << mm;
    QTest::newRow("black from 10 mm to the end") << stream(250, from10To249) << 0x40 << 2000
                                                 << QPointF(249.875, 0.625) << 10 << 250;
    QTest::newRow("a long mark the samples cut short")
        << stream(20, from10To249.mid(0, 10)) << 0x40 << 160 << QPointF(19.875, 0.625) << 10 << 20;
    QTest::newRow("a gap of one millimetre ends the mark")
        << stream(250, {10, 11, 12, 13, 15, 16}) << 0x40 << 2000 << QPointF(249.875, 0.625) << 10 << 14;
    QTest::newRow("mark at the very end") << stream(250, {247, 248, 249}) << 0x40 << 2000
                                          << QPointF(249.875, 0.625) << 247 << 250;
    QTest::newRow("two millimetres are no mark") << stream(250, {100, 101}) << 0x40 << 2000
                                                 << QPointF(249.875, 0.625) << -1 << -1;
    QTest::newRow("no mark") << stream(250, {}) << 0x40 << 2000 << QPointF(249.875, 0.625) << -1 << -1;
    QTest::newRow("20 mm came: the curve ends there") << stream(20, {}) << 0x40 << 160 << QPointF(19.875, 0.625)
                                                      << -1 << -1;
    QTest::newRow("a sample less than a millimetre") << stream(3, {1}).chopped(1) << 0x40 << 23
                                                     << QPointF(2.75, 0.625) << -1 << -1;
    QTest::newRow("more than the scan: cut at 250 mm") << stream(300, {260, 261, 262}) << 0x40 << 2000
                                                       << QPointF(249.875, 0.625) << -1 << -1;
    QTest::newRow("header only") << stream(0, {}) << 0x40 << 0 << QPointF() << -1 << -1;
    QTest::newRow("empty stream") << QByteArray() << 0x40 << 0 << QPointF() << -1 << -1;
    // What never came reads 0 V, as in the report: threshold 0 finds a mark
    // at once, also where the curve has no points.
    QTest::newRow("empty stream, threshold 0") << QByteArray() << 0x00 << 0 << QPointF() << 0 << 4;
}

void TestMarkSeries::series()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, threshold);
    QFETCH(int, points);
    QFETCH(QPointF, lastPoint);
    QFETCH(int, markFirst);
    QFETCH(int, markEnd);

    const MarkSeries series = MarkSeriesOf(samplesOf(reply), std::uint8_t(threshold), PaperType::Marked);
    const QList<QPointF> curve = series.Curve();
    QCOMPARE(curve.size(), points);
    if (points > 0) {
        QCOMPARE(curve.first(), QPointF(0.0, 0.625));
        QCOMPARE(curve.last(), lastPoint);
    }
    QCOMPARE(series.threshold, std::uint8_t(threshold));
    QCOMPARE(series.markMillimetres.has_value(), markFirst >= 0);
    if (series.markMillimetres) {
        QCOMPARE(series.markMillimetres->first, markFirst);
        QCOMPARE(series.markMillimetres->second, markEnd);
    }
    QCOMPARE(series.paper, std::optional<PaperType>(PaperType::Marked));
}

// The mark sample of millimetre 10 (its fourth sample) lies at 10.375 mm.
// Volts with three decimals and the sensor byte; a point for the decimals
// also under a German locale.
void TestMarkSeries::csv()
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char *cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8");
    const MarkSeries series = MarkSeriesOf(samplesOf(stream(250, {10, 11, 12})), 0x40, PaperType::Marked);
    const QByteArray csv = MarkSeriesCsv(series);
    const QByteArray faint = MarkSeriesCsv(MarkSeriesOf({0x02, 0x05, 0xFF}, 0x40, std::nullopt));
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(before);
    if (!cLocale)
        qInfo("de_DE.UTF-8 is not installed: only Qt's default locale was German");

    const QList<QByteArray> lines = csv.split('\n');
    QCOMPARE(lines.size(), 2002); // header, 2000 samples, nothing after the last line feed
    QCOMPARE(lines.at(0), QByteArray("mm,volts,byte"));
    QCOMPARE(lines.at(1), QByteArray("0.000,0.625,32"));
    QCOMPARE(lines.at(1 + 83), QByteArray("10.375,2.500,128"));
    QCOMPARE(lines.at(2000), QByteArray("249.875,0.625,32"));
    QVERIFY(lines.last().isEmpty());
    QCOMPARE(faint, QByteArray("mm,volts,byte\n0.000,0.098,5\n0.125,4.980,255\n"));
}

QTEST_MAIN(TestMarkSeries)
#include "tst_markseries.moc"
