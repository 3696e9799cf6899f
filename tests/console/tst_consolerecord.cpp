// The console's record as plain data: where the received blocks begin after
// an insertion, the Receive box with times, the session log's lines and the
// history of sent inputs with its file.

#include "console/ConsoleRecord.h"

#include <QtTest>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

using namespace veltar;

// Lets the test tables carry block lists as column values; the macro specialises a Qt template, so
// it stands at global scope and spells the type out with its namespace.
Q_DECLARE_METATYPE(std::vector<veltar::ReceivedBlock>)

namespace {

using Blocks = std::vector<ReceivedBlock>;

// 2026-12-15 13:02:11.482 UTC
constexpr std::int64_t T0 = 1797339731482;

// The time zone belongs to the whole process, so a test that changes it has to put UTC back before
// the next one runs.
void setZone(const char *tz)
{
    // The variable has to be set first, because tzset reads TZ at the moment it is called.
    qputenv("TZ", tz);
    ::tzset();
}

HistoryEntry hex(const char *text) { return {QString::fromUtf8(text), true}; }
// The text ends at the first zero byte of the literal, so an entry that contains one has to be
// built by hand.
HistoryEntry txt(const char *text) { return {QString::fromUtf8(text), false}; }

} // namespace

// Qt Test runs a slot once per row of the slot with the same name and "_data" after it. The
// expected times are written for UTC unless a row names its own zone.
class TestConsoleRecord : public QObject {
    Q_OBJECT

private slots:
    // Runs before the first test; without it the expected stamps would depend on the zone of the
    // machine.
    void initTestCase() { setZone("UTC"); }

    // The bytes in [from, to) give way to n new ones, so what follows moves by n - (to - from). In
    // "selection across blocks" that is 1 - 6 = -5: the tail that began at 8 now begins at 3, and
    // the block at 10 begins at 5.
    void replaceBlocks_data()
    {
        QTest::addColumn<Blocks>("before");
        // A block stores just its start, so the list alone can't tell where the last block ends.
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("from");
        // One past the last replaced byte; equal to "from" when nothing is selected.
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("n");
        // Starts count from the first inserted byte: pieces at 0 and 2 put in at 4 become blocks
        // at 4 and 6.
        QTest::addColumn<Blocks>("pieces");
        QTest::addColumn<Blocks>("after");
        QTest::newRow("first bytes") << Blocks{} << 0 << 0 << 0 << 3 << Blocks{{0, 7}} << Blocks{{0, 7}};
        QTest::newRow("two blocks appended at once")
            << Blocks{{0, 1}} << 4 << 4 << 4 << 5 << Blocks{{0, 2}, {2, 3}} << Blocks{{0, 1}, {4, 2}, {6, 3}};
        // Inserted inside a block: the rest of that block keeps its time.
        QTest::newRow("inside a block")
            << Blocks{{0, 1}, {4, 2}} << 8 << 2 << 2 << 3 << Blocks{{0, 9}} << Blocks{{0, 1}, {2, 9}, {5, 1}, {7, 2}};
        // Nothing of the earlier block lies behind the insertion, so it gets no second entry; the
        // block at 4 just moves to 5.
        QTest::newRow("at a block's start")
            << Blocks{{0, 1}, {4, 2}} << 8 << 4 << 4 << 1 << Blocks{{0, 9}} << Blocks{{0, 1}, {4, 9}, {5, 2}};
        QTest::newRow("at the very start")
            << Blocks{{0, 1}} << 4 << 0 << 0 << 2 << Blocks{{0, 9}} << Blocks{{0, 9}, {2, 1}};
        // A selection from the middle of one block into the next: the blocks
        // begun inside it go, the tail of the last keeps its time.
        QTest::newRow("selection across blocks")
            << Blocks{{0, 1}, {4, 2}, {6, 3}, {10, 4}} << 12 << 2 << 8 << 1 << Blocks{{0, 9}}
            << Blocks{{0, 1}, {2, 9}, {3, 3}, {5, 4}};
        // The selection reaches oldSize, so no tail is left and no entry may appear behind the new
        // block.
        QTest::newRow("selection to the end")
            << Blocks{{0, 1}, {4, 2}} << 8 << 6 << 8 << 2 << Blocks{{0, 9}} << Blocks{{0, 1}, {4, 2}, {6, 9}};
    }
    void replaceBlocks()
    {
        QFETCH(Blocks, before);
        QFETCH(int, oldSize);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(int, n);
        QFETCH(Blocks, pieces);
        QFETCH(Blocks, after);
        // ReplaceBlocks changes the list in place, so it works on a copy.
        Blocks got = before;
        ReplaceBlocks(got, oldSize, from, to, n, pieces);
        // A failed QCOMPARE leaves the function, so the loop can't index past the end of the
        // shorter list.
        QCOMPARE(got.size(), after.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].start, after[i].start);
            QCOMPARE(got[i].atMs, after[i].atMs);
        }
    }

    void stampedView_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Blocks>("blocks");
        QTest::addColumn<bool>("hexView");
        QTest::addColumn<QString>("shown");
        // The length is given because a zero byte sits in the middle; without it the array would
        // stop after three bytes.
        const QByteArray exchange("\x49\x4E\x44\x00\x41", 5);
        // 1050 ms after 11.482 s is 12.532 s, the second stamp in the rows below.
        const Blocks two{{0, T0}, {3, T0 + 1050}};
        QTest::newRow("hex") << exchange << two << true << "[13:02:11.482] 49 4E 44 \n[13:02:12.532] 00 41 ";
        // The text view writes the zero byte as the word NULL, so 00 41 reads "NULLA".
        QTest::newRow("text") << exchange << two << false << "[13:02:11.482] IND\n[13:02:12.532] NULLA";
        // A long block goes on in lines of 16 bytes under its time.
        QTest::newRow("long block") << QByteArray(17, '\x01') << Blocks{{0, T0}} << true
                                    << "[13:02:11.482] 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 \n01 ";
        QTest::newRow("nothing") << QByteArray() << Blocks{} << true << "";
        // The first block begins at byte 1, so byte 0 is shown without a stamp and the stamped
        // block starts a new line.
        QTest::newRow("bytes without a time") << QByteArray("AB") << Blocks{{1, T0}} << false << "A\n[13:02:11.482] B";
    }
    void stampedView()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Blocks, blocks);
        QFETCH(bool, hexView);
        QFETCH(QString, shown);
        QCOMPARE(StampedView(bytes, blocks, hexView, CodePage::Windows1252, 16), shown);
    }

    // A line holds the local time with its offset, the direction, the byte count and the bytes in
    // hex.
    void logLines_data()
    {
        // POSIX zone strings count the offset westwards: "XYZ-5:30" lies east of UTC, and 13:02
        // becomes 18:32 with +05:30.
        QTest::addColumn<QByteArray>("zone");
        // The direction travels as an int and is cast back in the test, which spares a metatype
        // for the enum.
        QTest::addColumn<int>("direction");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("sent") << QByteArray("UTC") << int(LogDirection::Sent) << QByteArray("\x1D\x49\x44")
                              << QByteArray("2026-12-15T13:02:11.482+00:00 TX 3 1D 49 44\n");
        // The explicit length keeps the leading zero byte. The line feed is logged as 0A, so it
        // doesn't break the log line.
        QTest::newRow("received with a zero byte")
            << QByteArray("UTC") << int(LogDirection::Received) << QByteArray("\x00\xFF\x0A", 3)
            << QByteArray("2026-12-15T13:02:11.482+00:00 RX 3 00 FF 0A\n");
        // With no bytes the line ends right after the count, without a trailing space.
        QTest::newRow("nothing sent") << QByteArray("UTC") << int(LogDirection::Sent) << QByteArray()
                                      << QByteArray("2026-12-15T13:02:11.482+00:00 TX 0\n");
        // Local time with its offset, east and west of UTC (POSIX zone strings).
        QTest::newRow("east") << QByteArray("XYZ-5:30") << int(LogDirection::Sent) << QByteArray("A")
                              << QByteArray("2026-12-15T18:32:11.482+05:30 TX 1 41\n");
        // Fourteen hours back from 13:02 is 23:02 of the day before, so the date has to follow the
        // offset too.
        QTest::newRow("west, day before") << QByteArray("XYZ+14") << int(LogDirection::Sent) << QByteArray("A")
                                          << QByteArray("2026-12-14T23:02:11.482-14:00 TX 1 41\n");
    }
    void logLines()
    {
        QFETCH(QByteArray, zone);
        QFETCH(int, direction);
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, line);
        setZone(zone.constData());
        const QByteArray got = SessionLogLine(LogDirection(direction), T0, bytes);
        // UTC is restored before the comparison, because a failed QCOMPARE returns at once and
        // would leave the row's zone to later tests.
        setZone("UTC");
        QCOMPARE(got, line);
    }

    // Lines that carry no data begin with "#", which sets them apart from the TX and RX lines.
    void logCommentLines()
    {
        QCOMPARE(SessionLogOpenedLine(T0), QByteArray("# opened 2026-12-15T13:02:11.482+00:00\n"));
        QCOMPARE(SessionLogRequestLine(T0, 0xC0), QByteArray("# 2026-12-15T13:02:11.482+00:00 USB request C0\n"));
    }

    void remember_data()
    {
        QTest::addColumn<std::vector<HistoryEntry>>("before");
        QTest::addColumn<HistoryEntry>("sent");
        QTest::addColumn<std::vector<HistoryEntry>>("after");
        QTest::newRow("newest first") << std::vector{hex("1B 40 ")} << txt("AB")
                                      << std::vector{txt("AB"), hex("1B 40 ")};
        // The repeated entry is moved, not added again: three entries before, three after.
        QTest::newRow("a repeat moves to the top")
            << std::vector{txt("AB"), hex("1B 40 "), hex("0A ")} << hex("1B 40 ")
            << std::vector{hex("1B 40 "), txt("AB"), hex("0A ")};
        // Hex inputs count as equal when their digits agree. The entry takes the spelling sent
        // last, here the one without spaces.
        QTest::newRow("hex repeat with other spacing")
            << std::vector{txt("AB"), hex("1D 49 44 ")} << hex("1D4944")
            << std::vector{hex("1D4944"), txt("AB")};
        QTest::newRow("text repeat with other spacing is another input")
            << std::vector{txt("A B")} << txt("AB") << std::vector{txt("AB"), txt("A B")};
        // The same characters typed in the other view are another input.
        QTest::newRow("views differ") << std::vector{txt("41")} << hex("41")
                                      << std::vector{hex("41"), txt("41")};
        QTest::newRow("empty not kept") << std::vector{txt("AB")} << txt("") << std::vector{txt("AB")};
        // 16385 is 2^14 + 1 characters; such an input leaves the list as it was.
        QTest::newRow("too long not kept")
            << std::vector{txt("AB")} << HistoryEntry{QString(16385, u'x'), false} << std::vector{txt("AB")};
    }
    void remember()
    {
        QFETCH(std::vector<HistoryEntry>, before);
        QFETCH(HistoryEntry, sent);
        QFETCH(std::vector<HistoryEntry>, after);
        RememberInput(before, sent);
        // Comparing whole vectors checks the order of the entries as well as their content.
        QVERIFY(before == after);
    }

    // Fifty stay; the oldest goes first.
    void historyLimit()
    {
        std::vector<HistoryEntry> history;
        // The 52 inputs all differ, so none merely moves up; 1 and 2 fall out and 3 is the oldest
        // left.
        for (int i = 1; i <= 52; ++i)
            RememberInput(history, {QString::number(i), false});
        QCOMPARE(history.size(), std::size_t(50));
        QCOMPARE(history.front().text, QStringLiteral("52"));
        QCOMPARE(history.back().text, QStringLiteral("3"));
    }

    void historyFile()
    {
        // The entries hold what a line-based file could lose: a line break, a backslash, trailing
        // spaces and characters outside ASCII.
        const std::vector<HistoryEntry> history{txt("line one\nNULL \\ back"), hex("1D 49 44 "), txt("打印 ")};
        const QByteArray content = HistoryFileContent(history);
        // An entry takes one line, so its line break is written as backslash and n, and a
        // backslash is doubled to keep the two apart.
        QCOMPARE(content, QByteArray("# VELTARUtility console history, newest first\n"
                                     "text line one\\nNULL \\\\ back\n"
                                     "hex 1D 49 44 \n"
                                     "text \xE6\x89\x93\xE5\x8D\xB0 \n"));
        QVERIFY(ParseHistoryFile(content) == history);
    }

    // Damage costs at most the lines it touches; the readable entries around them are still
    // returned in file order.
    void damagedHistoryFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<std::vector<HistoryEntry>>("read");
        QTest::newRow("empty") << QByteArray() << std::vector<HistoryEntry>{};
        // The last line counts even without its line end, and a backslash with nothing after it
        // stays a backslash.
        QTest::newRow("cut in the middle of a line") << QByteArray("hex 1B 40\ntext AB\\") << std::vector{hex("1B 40"), txt("AB\\")};
        // A carriage return before the line feed is dropped, lines without a known keyword are
        // skipped, and an unknown escape keeps both its characters.
        QTest::newRow("unknown lines and escapes")
            << QByteArray("junk\r\nhex 0A\r\n\x01\x02\ntext a\\qb\n") << std::vector{hex("0A"), txt("a\\qb")};
        // The same characters are refused as hex and accepted as text.
        QTest::newRow("hex entry with other characters") << QByteArray("hex 1G\ntext 1G\n") << std::vector{txt("1G")};
        // The first of two equal lines is the newer one, so it stays and the later one is dropped.
        QTest::newRow("repeats") << QByteArray("text new\ntext old\ntext new\n") << std::vector{txt("new"), txt("old")};
        // The two undecodable bytes become one replacement character apiece, and the Z behind them
        // survives.
        QTest::newRow("not UTF-8") << QByteArray("text \xFF\xFEZ\n") << std::vector{txt("\xEF\xBF\xBD\xEF\xBF\xBDZ")};
        QTest::newRow("binary zero") << QByteArray("text A\0B\n", 9) << std::vector{HistoryEntry{QString("A") + QChar(0) + "B", false}};
    }
    void damagedHistoryFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(std::vector<HistoryEntry>, read);
        QVERIFY(ParseHistoryFile(content) == read);
    }

    void damagedHistoryKeepsNewestFifty()
    {
        QByteArray content;
        // Counts down because the file lists the newest first: of 60 to 1 the reader keeps 60 to
        // 11.
        for (int i = 60; i >= 1; --i)
            content += "text " + QByteArray::number(i) + '\n';
        const std::vector<HistoryEntry> history = ParseHistoryFile(content);
        QCOMPARE(history.size(), std::size_t(50));
        QCOMPARE(history.front().text, QStringLiteral("60"));
        QCOMPARE(history.back().text, QStringLiteral("11"));
    }

    // The writer hands the disk's work to a thread of its own: Save returns
    // while a write is still under way, content handed over meanwhile
    // replaces what waits (the newest is written last), and the destructor
    // writes what still waits before it returns. A failed write comes back
    // with the system's reason.
    void historyWriterOffTheCallersThread()
    {
        // Guards the gate and the three lists below, which the test and the writing thread share.
        std::mutex mutex;
        std::condition_variable released;
        bool open = false;
        QList<QByteArray> written;
        QList<std::thread::id> writers;
        QStringList failures;
        const auto write = [&](const QString &path, const QByteArray &content) {
            std::unique_lock lock(mutex);
            // Waiting gives the mutex back, so the test can look at the lists meanwhile. The
            // condition also covers a write that starts after the gate was opened: it doesn't wait
            // at all.
            released.wait(lock, [&] { return open; });
            written << content;
            writers << std::this_thread::get_id();
            if (path == QLatin1String("/refused"))
                return FileResult{false, EACCES, QStringLiteral("Permission denied")};
            return FileResult{true, 0, QString()};
        };
        {
            // The writer lives in an inner block so that its destructor runs while the mutex and
            // the lists it uses still exist.
            HistoryFileWriter writer(
                [&](const QString &path, const FileResult &failure) {
                    const std::lock_guard lock(mutex); // called on the writing thread
                    failures << path + QStringLiteral(": ") + failure.reason;
                },
                write);
            writer.Save(QStringLiteral("/h"), "one"); // the thread takes it and waits in the write
            writer.Save(QStringLiteral("/h"), "two"); // waits
            writer.Save(QStringLiteral("/h"), "three"); // replaces "two"
            {
                const std::lock_guard lock(mutex);
                QVERIFY(written.isEmpty()); // nothing has been written, yet every Save returned
                open = true;
            }
            released.notify_all();
            writer.Flush();
            {
                const std::lock_guard lock(mutex);
                // Timing decides what is written before "three": one earlier content if the thread
                // took it in time, otherwise nothing.
                QVERIFY(written.size() == 2 || written == (QList<QByteArray>{"three"}));
                QCOMPARE(written.last(), QByteArray("three"));
            }
            writer.Save(QStringLiteral("/refused"), "four");
            // The failure list is read right after this, so Flush has to cover the report of a
            // failed write too.
            writer.Flush();
            {
                const std::lock_guard lock(mutex);
                QCOMPARE(failures, QStringList{"/refused: Permission denied"});
            }
            writer.Save(QStringLiteral("/h"), "five"); // left for the destructor, at the latest
        }
        // No lock is needed here, since the destructor has finished the writes.
        QCOMPARE(written.last(), QByteArray("five"));
        for (const std::thread::id &id : writers)
            QVERIFY(id != std::this_thread::get_id());
    }
};

// Runs the tests with a core application, so no display is needed.
QTEST_GUILESS_MAIN(TestConsoleRecord)
#include "tst_consolerecord.moc"
