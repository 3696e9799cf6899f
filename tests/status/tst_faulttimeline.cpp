// The record of faults behind the status window's timeline, fed with fixed
// readings at fixed times: which intervals it keeps, how it writes them, and
// that a fault flapping for days does not grow it without bound.

#include "status/FaultTimeline.h"

#include <QtTest>

using namespace veltar;

namespace {

// 13:00:05 on the test's day; "16/00:00:01" is one minute past midnight the day after.
std::int64_t at(const QString &text)
{
    QDate day(2026, 12, 15);
    QString clock = text;
    if (text.contains(QLatin1Char('/'))) {
        day.setDate(2026, 12, text.section(QLatin1Char('/'), 0, 0).toInt());
        clock = text.section(QLatin1Char('/'), 1);
    }
    return QDateTime(day, QTime::fromString(clock, QStringLiteral("hh:mm:ss"))).toMSecsSinceEpoch();
}

// Plays steps on the record: "start T", "stop T", "silent T" (no answer),
// "read T b1 b2 b3 b4" (status bytes in hex).
void play(FaultTimeline &timeline, const QStringList &steps)
{
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        if (w[0] == QLatin1String("start"))
            timeline.Start(at(w[1]));
        else if (w[0] == QLatin1String("stop"))
            timeline.Stop(at(w[1]));
        else if (w[0] == QLatin1String("silent"))
            timeline.NoAnswer(at(w[1]));
        else if (w[0] == QLatin1String("read"))
            timeline.Reading(at(w[1]), {std::uint8_t(w[2].toInt(nullptr, 16)), std::uint8_t(w[3].toInt(nullptr, 16)),
                                        std::uint8_t(w[4].toInt(nullptr, 16)), std::uint8_t(w[5].toInt(nullptr, 16))});
        else
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
    }
}

QStringList rowCaptions(const FaultTimeline &timeline)
{
    QStringList captions;
    for (int row : timeline.Rows())
        captions << TimelineRowCaption(row).en;
    return captions;
}

} // namespace

class TestFaultTimeline : public QObject {
    Q_OBJECT

private slots:
    void record_data();
    void record();
    void boundDropsTheOldestClosedIntervals_data();
    void boundDropsTheOldestClosedIntervals();
    void daysOfFlappingStayBounded();
};

void TestFaultTimeline::record_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("text");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("running");

    const QString start = QStringLiteral("start 13:00:00");
    QTest::newRow("a fault that came and went")
        << "English"
        << QStringList{start, "read 13:02:10 00 00 00 00", "read 13:02:11 04 00 00 00", "read 13:02:12 04 00 00 00",
                       "read 13:02:40 00 00 00 00", "read 13:02:41 00 00 00 00"}
        << QStringList{"Paper End 13:02:11–13:02:40"} << QStringList{"Paper End"} << true;
    QTest::newRow("two faults overlapping")
        << "English"
        << QStringList{start, "read 13:00:02 04 00 00 00", "read 13:00:04 06 00 00 00", "read 13:00:06 02 00 00 00",
                       "read 13:00:08 00 00 00 00"}
        << QStringList{"Paper End 13:00:02–13:00:06", "Printer Head Up 13:00:04–13:00:08"}
        << QStringList{"Printer Head Up", "Paper End"} << true;
    QTest::newRow("a fault still on is open")
        << "English" << QStringList{start, "read 13:00:03 04 00 00 00", "read 13:00:04 04 00 00 00"}
        << QStringList{"Paper End 13:00:03–now"} << QStringList{"Paper End"} << true;
    QTest::newRow("Stop closes a fault still on")
        << "English" << QStringList{start, "read 13:00:03 04 00 00 00", "read 13:00:05 04 00 00 00", "stop 13:00:07"}
        << QStringList{"Paper End 13:00:03–13:00:07"} << QStringList{"Paper End"} << false;
    QTest::newRow("no answer between readings")
        << "English"
        << QStringList{start, "read 13:00:01 04 00 00 00", "silent 13:00:03", "read 13:00:06 04 00 00 00"}
        << QStringList{"Paper End 13:00:01–13:00:03", "No answer 13:00:03–13:00:06", "Paper End 13:00:06–now"}
        << QStringList{"Paper End", "No answer"} << true;
    QTest::newRow("no answer that ends the run")
        << "English" << QStringList{start, "read 13:00:01 10 00 00 00", "silent 13:00:05", "stop 13:00:05"}
        << QStringList{"Cutter Error\\Printer Paper Jam 13:00:01–13:00:05", "No answer 13:00:05"}
        << QStringList{"Cutter Error\\Printer Paper Jam", "No answer"} << false;
    // A working state in red is a fault too; the same state in green is not.
    // Its row is named after the error code the printer reported, not after
    // the lamp (a red "Printer Idle" lamp is no idle printer).
    QTest::newRow("red working state")
        << "English"
        << QStringList{start, "read 13:00:01 00 00 05 00", "read 13:00:02 00 00 35 00", "read 13:00:03 00 00 05 00"}
        << QStringList{"Error state 15H (Presenter Paper Retract) 13:00:02–13:00:03"}
        << QStringList{"Error state 15H (Presenter Paper Retract)"} << true;
    QTest::newRow("red idle, Chinese")
        << "Chinese" << QStringList{start, "read 13:00:01 00 00 10 00", "stop 13:00:04"}
        << QStringList{"错误状态 10H（空闲状态） 13:00:01–13:00:04"} << QStringList{"Error state 10H (Printer Idle)"}
        << false;
    // The window hides these lamps, but a technician wants to know they were on.
    QTest::newRow("lamps the window hides")
        << "English" << QStringList{start, "read 13:00:01 80 80 00 01", "stop 13:00:02"}
        << QStringList{"Voltage Abnormity 13:00:01–13:00:02", "Bundler Head Up 13:00:01–13:00:02",
                       "Bundler Full 13:00:01–13:00:02"}
        << QStringList{"Voltage Abnormity", "Bundler Head Up", "Bundler Full"} << false;
    QTest::newRow("Chinese")
        << "Chinese"
        << QStringList{start, "read 13:00:01 04 00 00 00", "read 13:00:04 00 04 00 00", "silent 13:00:06"}
        << QStringList{"纸尽 13:00:01–13:00:04", "容纸器塞纸 13:00:04–13:00:06", "无应答 13:00:06–现在"}
        << QStringList{"Paper End", "Presenter Paper Jam", "No answer"} << true;
    QTest::newRow("Start begins a new record")
        << "English"
        << QStringList{start, "read 13:00:01 04 00 00 00", "stop 13:00:02", "start 13:10:00",
                       "read 13:10:01 00 00 00 00"}
        << QStringList{"No faults since 13:10:00"} << QStringList{} << true;
    QTest::newRow("nothing before the first Start")
        << "English" << QStringList{"read 13:00:01 04 00 00 00", "silent 13:00:02"}
        << QStringList{"No faults recorded"} << QStringList{} << false;
    QTest::newRow("nothing after Stop")
        << "English"
        << QStringList{start, "read 13:00:01 04 00 00 00", "stop 13:00:02", "read 13:00:03 02 00 00 00",
                       "silent 13:00:04"}
        << QStringList{"Paper End 13:00:01–13:00:02"} << QStringList{"Paper End"} << false;
    QTest::newRow("past midnight")
        << "English" << QStringList{"start 23:59:58", "read 23:59:59 04 00 00 00", "read 16/00:00:01 00 00 00 00"}
        << QStringList{"Paper End 23:59:59–12-16 00:00:01"} << QStringList{"Paper End"} << true;
}

void TestFaultTimeline::record()
{
    QFETCH(QString, language);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, text);
    QFETCH(QStringList, rows);
    QFETCH(bool, running);

    FaultTimeline timeline;
    play(timeline, steps);
    QCOMPARE(timeline.Describe(language, 100), text);
    QCOMPARE(rowCaptions(timeline), rows);
    QCOMPARE(timeline.Running(), running);
}

// Limit 4: a fault on since Start stays while one that flaps ten times keeps
// only its last three intervals; the text says what was dropped.
void TestFaultTimeline::boundDropsTheOldestClosedIntervals_data()
{
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QStringList>("text");

    QTest::newRow("every line") << 100
                                << QStringList{"7 intervals before 13:00:14 not kept", "Paper Near End 13:00:00–now",
                                               "Paper End 13:00:15–13:00:16", "Paper End 13:00:17–13:00:18",
                                               "Paper End 13:00:19–13:00:20"};
    QTest::newRow("the newest two") << 2
                                    << QStringList{"7 intervals before 13:00:14 not kept",
                                                   "2 earlier intervals not listed", "Paper End 13:00:17–13:00:18",
                                                   "Paper End 13:00:19–13:00:20"};
}

void TestFaultTimeline::boundDropsTheOldestClosedIntervals()
{
    QFETCH(int, maxLines);
    QFETCH(QStringList, text);

    FaultTimeline timeline(4);
    QStringList steps{"start 13:00:00", "read 13:00:00 01 00 00 00"};
    for (int second = 1; second <= 20; ++second)
        steps << QStringLiteral("read 13:00:%1 %2 00 00 00").arg(second, 2, 10, QLatin1Char('0')).arg(second % 2 ? "05" : "01");
    play(timeline, steps);

    QCOMPARE(timeline.Describe(QStringLiteral("English"), maxLines), text);
    QCOMPARE(rowCaptions(timeline), (QStringList{"Paper Near End", "Paper End"}));
    QCOMPARE(timeline.Dropped(), std::size_t(7));
}

// Paper end on and off at every 1-second reading for three days.
void TestFaultTimeline::daysOfFlappingStayBounded()
{
    FaultTimeline timeline;
    const std::int64_t start = at(QStringLiteral("13:00:00"));
    timeline.Start(start);
    for (std::int64_t second = 0; second < 3 * 86400; ++second)
        timeline.Reading(start + second * 1000, {std::uint8_t(second % 2 ? 0x04 : 0x00), 0, 0, 0});

    QCOMPARE(timeline.Intervals().size(), std::size_t(5000));
    QCOMPARE(timeline.Dropped(), std::size_t(124600));
    // The newest interval is the one still open, from the last reading.
    QVERIFY(timeline.Intervals().back().open());
    QCOMPARE(timeline.Intervals().back().fromMs, start + (3 * 86400 - 1) * 1000);
}

QTEST_MAIN(TestFaultTimeline)
#include "tst_faulttimeline.moc"
