// The AD readings kept for the chart and the export: two minutes back from
// the newest, one line per sensor, gaps where the polling stopped.

#include "diagnostics/ADHistory.h"

#include <QLocale>
#include <QTest>

#include <cmath>

using namespace veltar;

namespace {

// Raw values that give 0, 0.010, 0.5, 1.255 and 2.5 V, followed by four zeros.
const ADReadings Sample{0x00, 0x01, 0x33, 0x80, 0xFF, 0x00, 0x00, 0x00, 0x00};

// 2026-12-15T13:20:01.250Z
constexpr qint64 Wall = 1797340801250;

// Gives the x values of one sensor, in seconds relative to the newest reading. Gaps become a plain
// number because NaN is not equal to itself and would make every list comparison fail.
QList<double> xs(const ADHistory &h, int sensor = 0)
{
    QList<QPointF> points;
    h.Points(sensor, points);
    QList<double> out;
    for (const QPointF &p : points)
        out << (std::isnan(p.y()) ? -999.0 : p.x()); // -999 marks a gap
    return out;
}

} // namespace

class tst_ADHistory : public QObject {
    Q_OBJECT

private slots:
    void keepsTwoMinutes_data();
    void keepsTwoMinutes();
    void nineSensorsInVolts();
    void stopLeavesAGapAndKeepsTheCurve();
    void clockGoingBackStartsAnew();
    void csv_data();
    void csv();
};

// The two-minute limit is inclusive. One reading a second keeps 0 to 120 s back, which is 121; ten
// a second keep 1201. At 3.7 s steps, 32 steps are 118.4 s and 33 would be 122.1 s, so 33 readings
// stay.
void tst_ADHistory::keepsTwoMinutes_data()
{
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("everyMs");
    QTest::addColumn<int>("kept");
    QTest::addColumn<double>("oldestX");
    QTest::newRow("one") << 1 << 1000 << 1 << 0.0;
    QTest::newRow("exactly 120 s back is kept") << 2 << 120000 << 2 << -120.0;
    QTest::newRow("121 s back is gone") << 2 << 121000 << 1 << 0.0;
    QTest::newRow("one a second for 3 minutes") << 181 << 1000 << 121 << -120.0;
    QTest::newRow("ten a second, ring wraps many times") << 3000 << 100 << 1201 << -120.0;
    QTest::newRow("uneven steps") << 50 << 3700 << 33 << -118.4;
}

void tst_ADHistory::keepsTwoMinutes()
{
    QFETCH(int, readings);
    QFETCH(int, everyMs);
    QFETCH(int, kept);
    QFETCH(double, oldestX);
    ADHistory h;
    // The first argument starts at 5000 and not at 0, so the x values are shown to depend on the
    // distance to the newest reading alone.
    for (int i = 0; i < readings; ++i)
        h.Add(5000 + qint64(i) * everyMs, Wall + qint64(i) * everyMs, Sample);
    QCOMPARE(h.Count(), kept);
    const QList<double> x = xs(h);
    QCOMPARE(x.size(), kept);
    QCOMPARE(x.constFirst(), oldestX);
    QCOMPARE(x.constLast(), 0.0);
    for (int i = 1; i < x.size(); ++i)
        QVERIFY2(x[i] > x[i - 1], qPrintable(QString::number(i))); // oldest first, in order
}

void tst_ADHistory::nineSensorsInVolts()
{
    ADHistory h;
    h.Add(0, Wall, Sample);
    h.Add(1000, Wall + 1000, {0xFF, 0x80, 0x33, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0A});
    // One row per sensor, each with the older reading at -1 s and the newer at 0.
    const QList<QList<QPointF>> expected{
        {{-1, 0.000}, {0, 2.500}}, {{-1, 0.010}, {0, 1.255}}, {{-1, 0.500}, {0, 0.500}},
        {{-1, 1.255}, {0, 0.010}}, {{-1, 2.500}, {0, 0.000}}, {{-1, 0.000}, {0, 0.000}},
        {{-1, 0.000}, {0, 0.000}}, {{-1, 0.000}, {0, 0.000}}, {{-1, 0.000}, {0, 0.098}},
    };
    QList<QPointF> points;
    for (int sensor = 0; sensor < 9; ++sensor) {
        h.Points(sensor, points);
        QCOMPARE(points, expected[sensor]);
    }
    // Index 9 is past the last sensor. The list still holds the points of sensor 8, so it must be
    // emptied and not just left alone.
    h.Points(9, points);
    QVERIFY(points.isEmpty());
}

// Stop keeps what was read; Start goes on with the same curve, which has a
// gap over the pause instead of a line drawn across it.
void tst_ADHistory::stopLeavesAGapAndKeepsTheCurve()
{
    ADHistory h;
    h.Add(0, Wall, Sample);
    h.Add(1000, Wall + 1000, Sample);
    h.Interrupt();
    // Interrupting adds nothing to the curve by itself; the gap appears only with the next
    // reading.
    QCOMPARE(xs(h), (QList<double>{-1, 0}));
    h.Add(31000, Wall + 31000, Sample);
    h.Add(32000, Wall + 32000, Sample);
    QCOMPARE(xs(h), (QList<double>{-32, -31, -999, -1, 0}));
    h.Interrupt();
    h.Add(152000, Wall + 152000, Sample); // the first two are now too old
    // With the newest at 152 s, the readings at 0, 1 and 31 s are over 120 s old and go, along
    // with the first gap. The one at 32 s is exactly 120 s back and stays, followed by the second
    // gap.
    QCOMPARE(xs(h), (QList<double>{-120, -999, 0}));
}

void tst_ADHistory::clockGoingBackStartsAnew()
{
    ADHistory h;
    h.Add(10000, Wall, Sample);
    h.Add(11000, Wall + 1000, Sample);
    // The first time steps back from 11000 to 3000 while the wall time goes on, so it is the first
    // that decides. The older readings are dropped and the new one stands alone at 0.
    h.Add(3000, Wall + 2000, Sample);
    QCOMPARE(xs(h), (QList<double>{0}));
}

void tst_ADHistory::csv_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("C") << "C";
    QTest::newRow("German, comma decimals") << "de_DE";
    QTest::newRow("Chinese") << "zh_CN";
}

void tst_ADHistory::csv()
{
    QFETCH(QString, locale);
    ADHistory h;
    // With no readings the result is still the header line with its newline.
    QCOMPARE(h.Csv(), QByteArray("time,paper,paper_near_end,head_temperature,head_voltage,paper_load,retraction,"
                                 "paper_out,form_in,position\n"));
    h.Add(0, Wall, Sample);
    // The odd 1005 ms step shows that milliseconds are kept: 01.250 becomes 02.255. The times
    // written come from the wall clock argument.
    h.Add(1005, Wall + 1005, {0xFF, 0x80, 0x33, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0A});
    // The other locale is in force only while the text is made, and it must change neither the
    // decimal point nor the date.
    QLocale::setDefault(QLocale(locale));
    const QByteArray csv = h.Csv();
    QLocale::setDefault(QLocale::c());
    QCOMPARE(csv, QByteArray("time,paper,paper_near_end,head_temperature,head_voltage,paper_load,retraction,"
                             "paper_out,form_in,position\n"
                             "2026-12-15T13:20:01.250Z,0.000,0.010,0.500,1.255,2.500,0.000,0.000,0.000,0.000\n"
                             "2026-12-15T13:20:02.255Z,2.500,1.255,0.500,0.010,0.000,0.000,0.000,0.000,0.098\n"));
}

QTEST_MAIN(tst_ADHistory)
#include "tst_adhistory.moc"
