// The link over raw pseudo-terminals: this side is the program's port, the
// master side plays the printer byte by byte, so that exact queue states
// (stale bytes, five bytes for a four-byte read, a reply in pieces, a printer
// that never reads) can be set up.

#include "link/COMUnit.h"
#include "link/OpenFailure.h"
#include "link/PortMap.h"
#include "link/PrinterLink.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace veltar;

namespace {

// One pseudo-terminal; the test keeps the slave open as a printer's line
// stays open, and talks through the master.
struct Pty {
    // Both ends belong to this object: openpty fills them in and the destructor closes them, so a
    // Pty must not be copied by hand or its descriptors closed elsewhere.
    int master = -1;
    int slave = -1;
    // Device path of the slave side. Tests put it into a VELTAR_PORT_ variable, which makes the
    // link open this terminal under a name such as COM1.
    QString path;
    // Holds one thread at a time. Assigning to a std::thread that is still joinable ends the
    // program, so a second answerLater on the same Pty needs a join first.
    std::thread writer;

    // Opens both ends and makes the line raw before a test uses it, so that the bytes the master
    // and the slave exchange arrive unchanged.
    Pty()
    {
        // openpty is not told how long this buffer is; a pseudo-terminal path such as /dev/pts/7
        // needs only a small part of it.
        char name[128] = {};
        // qFatal ends the whole run, since without a terminal pair no later step has anything to
        // talk to.
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            qFatal("openpty failed");
        path = QString::fromLocal8Bit(name);
        // A new terminal echoes its input, collects it into lines and translates line ends. Left
        // that way, bytes sent by the master would come back in received() and wait for a line end
        // before they could be read.
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    // The join comes before the closes because the thread writes to master. Closed first, the
    // descriptor number could already belong to another file. Destroying a thread that is still
    // joinable would end the program.
    ~Pty()
    {
        if (writer.joinable())
            writer.join();
        ::close(slave);
        ::close(master);
    }

    // A short or failed write marks the running test as failed, but QCOMPARE returns only from
    // this method; the calling test goes on to its next line.
    void send(const QByteArray &bytes) const { QCOMPARE(::write(master, bytes.constData(), bytes.size()), bytes.size()); }

    // The printer answers in pieces, each after its delay (line and printer latency).
    void answerLater(std::vector<std::pair<int, QByteArray>> pieces)
    {
        // The thread takes the pieces over by move, as the caller's vector is gone when
        // answerLater returns. It also uses this object, which the join in the destructor keeps
        // alive for long enough.
        writer = std::thread([this, pieces = std::move(pieces)] {
            for (const auto &[delayMs, bytes] : pieces) {
                // The delays add up, because each one starts after the piece before it: two pieces
                // of 40 ms arrive about 40 and 80 ms after the start.
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                [[maybe_unused]] auto n = ::write(master, bytes.constData(), bytes.size());
            }
        });
    }

    // What the program wrote, as far as it has arrived within timeoutMs.
    QByteArray received(int atLeast, int timeoutMs = 2000) const
    {
        // The result can be longer than atLeast, since one read takes whatever is there up to 4096
        // bytes, and shorter when the time runs out. Callers compare the whole array, so surplus
        // bytes show up as well.
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (got.size() < atLeast && timer.elapsed() < timeoutMs) {
            // Waiting in slices of 50 ms lets the loop look at the clock again, so a silent line
            // overruns timeoutMs by about one slice at most.
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[4096];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, n);
            }
        }
        return got;
    }
};

// Bounds on elapsed time. A loaded machine or a sanitizer build delays a
// thread by tens, at times hundreds of milliseconds (a 400 ms wait came back
// after 913 ms at a load of 15 on two cores), so an upper bound lies at least
// LateMs above the time expected; the faults the bounds are for (a wait that
// misses its deadline, its waker, a released port or the time scale) cost
// more than that.
constexpr qint64 LateMs = 1000;

// An open of a port that this program still holds waits up to 1500 ms for its
// release (time scale 1).
constexpr qint64 HeldPortWaitMs = 1500;

// Runs step and tells whether it spent no release wait on the way: it took
// less than half of that wait.
template <typename Step>
bool withoutReleaseWait(Step step)
{
    // Half of the 1500 ms wait is the limit: a step of 749 ms passes, one of 750 ms fails. A step
    // that did run into the wait would take at least twice the limit, so load has to cost 750 ms
    // to blur the two.
    QElapsedTimer timer;
    timer.start();
    step();
    const qint64 elapsed = timer.elapsed();
    // The caller sees only true or false, so the measured time goes to the log for a failed run.
    if (elapsed >= HeldPortWaitMs / 2)
        qWarning("took %lld ms", elapsed);
    return elapsed < HeldPortWaitMs / 2;
}

int queued(int fd)
{
    // FIONREAD counts the bytes waiting to be read without taking them, so a test can look at the
    // queue and still leave it to the link. If the call fails, -1 remains, which matches no
    // expected count.
    int n = -1;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

bool exclusiveModeSet(int fd)
{
    // The exclusive flag belongs to the terminal and not to one descriptor. That is why it can be
    // read through the test's own slave descriptor after the link has set or cleared it on another
    // one.
    int on = 0;
    ::ioctl(fd, TIOCGEXCL, &on);
    return on != 0;
}

int openCom(const QString &name, WriteProfile profile = WriteProfile::Operations)
{
    // Fixed line settings for the tests in which only the port name or the write profile matters.
    // The result is the handle, or -1 when the open is refused.
    return OpenComPort(name, 38400, 8, 1, QStringLiteral("DTR/DSR"), QStringLiteral("None"), profile);
}

// Fills the line towards a printer that reads nothing, until the kernel
// refuses more and stays so (it moves bytes between its buffers for a while).
void fillLine(int fd)
{
    static const QByteArray block(4096, 'x');
    pollfd p{fd, POLLOUT, 0};
    // One refused write is not enough: the kernel may move bytes on and make room again. The outer
    // loop ends only after poll has seen no room for a full 100 ms.
    do {
        // This relies on the handle being non-blocking: a full line then makes write return -1 and
        // the loop ends. On a blocking descriptor the test would hang here.
        while (::write(fd, block.constData(), block.size()) > 0) {
        }
        // A refusal for lack of room is the only error expected. On another one QVERIFY fails the
        // test and leaves this helper, so the outer loop cannot spin on a broken descriptor.
        QVERIFY(errno == EAGAIN || errno == EWOULDBLOCK);
    } while (::poll(&p, 1, 100) > 0);
}

} // namespace

// Both enums are columns of data tables, and addColumn and QFETCH need them as metatypes. The
// macro specializes a Qt template, so it stands at global scope and before the class that uses it.
Q_DECLARE_METATYPE(ReceiveMode)
Q_DECLARE_METATYPE(WriteProfile)

class TestPrinterLink : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<testsupport::ConfigDir> m_config;
    // Made anew for each test and each data row, so that no queued byte, lock or line setting of
    // one row reaches the next.
    std::unique_ptr<Pty> m_com;
    // The handle under test, or -1 for none. A failed check returns from the test early, so
    // handles are kept here for cleanup() to close instead of being closed at the end of each
    // test.
    int m_handle = -1;

    // Going back to -1 makes a second call harmless: tests that close the port themselves are
    // followed by cleanup(), which then passes -1 instead of a number that may be in use again.
    void closeHandle()
    {
        CloseHandleOfKind(PortCom, m_handle);
        m_handle = -1;
    }

private slots:
    // Qt Test runs this before each test function and again before each row of its data table.
    void init()
    {
        setTimeScale(1.0);
        m_config = std::make_unique<testsupport::ConfigDir>(QString());
        m_com = std::make_unique<Pty>();
        // Needs the Pty to exist, because the path is known only after openpty. From here on COM1
        // means this terminal in every test that does not change the variable.
        qputenv("VELTAR_PORT_COM1", m_com->path.toLocal8Bit());
        m_handle = -1;
    }

    // Runs after failed tests too. The handle is closed while the Pty still exists, so the link
    // does not have to close a line whose other end has gone.
    void cleanup()
    {
        closeHandle();
        for (const char *name : {"VELTAR_PORT_COM1", "VELTAR_PORT_COM2", "VELTAR_PORT_COM8", "VELTAR_PORT_LPT1"})
            qunsetenv(name);
        // Takes back the file that portMap() may have set; that file disappears with its temporary
        // directory.
        SetPortMapIniFile(QString());
        m_com.reset();
        m_config.reset();
        setTimeScale(1.0);
    }

    // ---- receive ---------------------------------------------------------------

    void receiveModes_data()
    {
        // Columns up to count describe the input in the order in which the bytes are produced; ok,
        // read and left are the expected outcome. Where ok is false, read is not compared.
        QTest::addColumn<ReceiveMode>("mode");
        QTest::addColumn<QByteArray>("stale");  // queued before anything else
        QTest::addColumn<bool>("query");        // a query written after the stale bytes
        QTest::addColumn<QByteArray>("early");  // after the query, queued before the call
        QTest::addColumn<QList<QByteArray>>("pieces"); // sent after the call, 40 ms apart
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<int>("left"); // still queued afterwards

        using L = QList<QByteArray>;
        const QByteArray none;
        // The three old bytes are dropped and nothing follows, so the call must run out of time
        // and leave an empty queue.
        QTest::newRow("first data: stale bytes are not the answer")
            << ReceiveMode::FirstData << QByteArray("OLD") << false << none << L{} << 10 << false << none << 0;
        QTest::newRow("first data: the answer after stale bytes")
            << ReceiveMode::FirstData << QByteArray("OLD") << false << none << L{"ABC"} << 10 << true
            << QByteArray("ABC") << 0;
        // Six bytes arrive and four are asked for, so "EF" stays queued and left is 2.
        QTest::newRow("first data: at most count")
            << ReceiveMode::FirstData << none << false << none << L{"ABCDEF"} << 4 << true << QByteArray("ABCD") << 2;
        QTest::newRow("first data: stale bytes before a query are not the answer")
            << ReceiveMode::FirstData << QByteArray("OLD") << true << none << L{} << 10 << false << none << 0;
        // Three bytes are queued when the query is written and six when the read begins. Only the
        // first three may go: a read that dropped the whole queue would lose "NEW" and time out.
        QTest::newRow("first data: an answer faster than the call is kept")
            << ReceiveMode::FirstData << QByteArray("OLD") << true << QByteArray("NEW") << L{} << 10 << true
            << QByteArray("NEW") << 0;
        QTest::newRow("exact: five arrive, four asked, one stays queued")
            << ReceiveMode::ExactCount << none << false << none << L{"12345"} << 4 << true << QByteArray("1234") << 1;
        // The pieces come at about 40 and 80 ms. The read must go on collecting after "12" and
        // must not count "ZZ", or it would return "ZZ12".
        QTest::newRow("exact: stale bytes do not count")
            << ReceiveMode::ExactCount << QByteArray("ZZ") << false << none << L{"12", "34"} << 4 << true
            << QByteArray("1234") << 0;
        // At the call exactly four bytes are queued, "ZZ12", which is also the count asked for.
        // The read must still drop the first two and wait for "34".
        QTest::newRow("exact: answer partly before the call, rest after")
            << ReceiveMode::ExactCount << QByteArray("ZZ") << true << QByteArray("12") << L{"34"} << 4 << true
            << QByteArray("1234") << 0;
        // Three of four bytes arrive, so the call fails at its deadline. They are taken from the
        // queue all the same, which is why left is 0 and not 3.
        QTest::newRow("exact: short answer fails")
            << ReceiveMode::ExactCount << none << false << none << L{"123"} << 4 << false << none << 0;
        // There is room for nine bytes, but two are enough for success: the call returns what is
        // queued at the first arrival, and "CD" comes about 40 ms later and stays.
        QTest::newRow("whole queue: a reply in pieces gives its first piece")
            << ReceiveMode::WholeQueue << QByteArray("OLD") << false << none << L{"AB", "CD"} << 9 << true
            << QByteArray("AB") << 2;
        // Eleven bytes arrive for a buffer of nine; the last two must stay queued and not run past
        // the end of the buffer.
        QTest::newRow("whole queue: at most the capacity")
            << ReceiveMode::WholeQueue << none << false << none << L{"123456789AB"} << 9 << true
            << QByteArray("123456789") << 2;
        QTest::newRow("whole queue: an answer faster than the call is kept")
            << ReceiveMode::WholeQueue << QByteArray("OLD") << true << QByteArray("123456789") << L{} << 9 << true
            << QByteArray("123456789") << 0;
        QTest::newRow("whole queue: silence fails")
            << ReceiveMode::WholeQueue << QByteArray("OLD") << false << none << L{} << 9 << false << none << 0;
    }

    // Builds the queue in fixed steps: stale bytes, query, early bytes, and then the timed pieces
    // while the read is waiting. Each step is confirmed before the next, because the outcome
    // depends on what was queued when the query was written.
    void receiveModes()
    {
        QFETCH(ReceiveMode, mode);
        QFETCH(QByteArray, stale);
        QFETCH(bool, query);
        QFETCH(QByteArray, early);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, count);
        QFETCH(bool, ok);
        QFETCH(QByteArray, read);
        QFETCH(int, left);

        m_handle = openCom(QStringLiteral("COM1"));
        QVERIFY(m_handle >= 3);
        if (!stale.isEmpty()) {
            m_com->send(stale);
            // Bytes written at the master take a moment to reach the slave's queue. Without this
            // wait the query could overtake them, and they would then pass for part of the answer.
            QTRY_COMPARE(queued(m_handle), stale.size());
        }
        if (query) {
            const std::uint8_t status[] = {0x1d, 0x61, 0xff};
            QVERIFY(SendToPrinter(PortCom, m_handle, status, 3));
            // Shows that the query has left the port, and empties the master side again. The plain
            // literal works here because it holds no zero byte.
            QCOMPARE(m_com->received(3), QByteArray("\x1d\x61\xff"));
        }
        if (!early.isEmpty()) {
            m_com->send(early);
            // The sum also shows that writing the query left the stale bytes in the queue: with
            // "ZZ" and "12" four bytes must be there, not two.
            QTRY_COMPARE(queued(m_handle), stale.size() + early.size());
        }
        std::vector<std::pair<int, QByteArray>> timed;
        for (const QByteArray &piece : pieces)
            timed.emplace_back(40, piece);
        // For a row without pieces this starts a thread that ends at once, so the join further
        // down is valid in every row.
        m_com->answerLater(timed);

        // Has exactly count bytes, the most that the call may fill in.
        QByteArray buffer(count, '\0');
        const bool result = ReceiveFromPrinter(PortCom, m_handle, reinterpret_cast<std::uint8_t *>(buffer.data()),
                                               600, count, mode);
        QCOMPARE(result, ok);
        // The call reports success but no length, and two of the modes may give fewer bytes than
        // count. So only the expected part of the buffer is compared, "AB" out of nine bytes for
        // instance.
        if (ok)
            QCOMPARE(buffer.left(read.size()), read);
        // The read can return before the last piece is sent. The rest of the queue can be counted
        // only once the writer has finished.
        m_com->writer.join();
        QTRY_COMPARE(queued(m_handle), left);
    }

    // The note of a write lasts for one read: the next read without a write
    // drops everything queued again.
    void staleCountIsUsedOnce()
    {
        // Nothing is queued when the query is written, so the first read may keep all six bytes:
        // it takes "ABCD" and leaves two. The second read has no write before it and must treat
        // "EF" as stale.
        m_handle = openCom(QStringLiteral("COM1"));
        const std::uint8_t status[] = {0x1d, 0x61, 0xff};
        QVERIFY(SendToPrinter(PortCom, m_handle, status, 3));
        m_com->send("ABCDEF");
        QTRY_COMPARE(queued(m_handle), 6);
        std::uint8_t buffer[4];
        QVERIFY(ReceiveFromPrinter(PortCom, m_handle, buffer, 100, 4, ReceiveMode::ExactCount));
        QCOMPARE(queued(m_handle), 2);
        // Asks for exactly the two bytes that are still queued, so a read that took them for an
        // answer would succeed and fail the test.
        QVERIFY(!ReceiveFromPrinter(PortCom, m_handle, buffer, 100, 2, ReceiveMode::ExactCount));
        QCOMPARE(queued(m_handle), 0);
    }

    void silentPrinterFailsAtTheDeadline_data()
    {
        QTest::addColumn<ReceiveMode>("mode");
        QTest::addColumn<int>("timeoutMs");
        // The names are plain C strings because addRow formats them with %s, as printf does.
        for (auto [name, mode] : {std::pair{"first data", ReceiveMode::FirstData},
                                  std::pair{"exact", ReceiveMode::ExactCount},
                                  std::pair{"whole queue", ReceiveMode::WholeQueue}}) {
            // With 0 the call has to return without waiting, with 400 it has to wait the full
            // time. Three modes with two time-outs make six rows.
            for (int timeout : {0, 400}) {
                QTest::addRow("%s, %d ms", name, timeout) << mode << timeout;
            }
        }
    }

    void silentPrinterFailsAtTheDeadline()
    {
        QFETCH(ReceiveMode, mode);
        QFETCH(int, timeoutMs);
        m_handle = openCom(QStringLiteral("COM1"));
        QVERIFY(m_handle >= 3);
        std::uint8_t buffer[8];
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!ReceiveFromPrinter(PortCom, m_handle, buffer, timeoutMs, 4, mode));
        const qint64 elapsed = timer.elapsed();
        // Checks both sides: for 400 ms the call may return from 400 up to 1399 ms. The lower
        // bound catches a wait that gives up early.
        QVERIFY2(elapsed >= timeoutMs && elapsed < timeoutMs + LateMs, qPrintable(QString::number(elapsed)));
    }

    void timeoutZeroStillLooksOnce_data()
    {
        QTest::addColumn<ReceiveMode>("mode");
        QTest::newRow("first data") << ReceiveMode::FirstData;
        QTest::newRow("exact") << ReceiveMode::ExactCount;
        QTest::newRow("whole queue") << ReceiveMode::WholeQueue;
    }

    // An answer that is complete when the call comes is taken even with a
    // time-out of 0.
    void timeoutZeroStillLooksOnce()
    {
        QFETCH(ReceiveMode, mode);
        m_handle = openCom(QStringLiteral("COM1"));
        const std::uint8_t status[] = {0x1d, 0x61, 0xff};
        QVERIFY(SendToPrinter(PortCom, m_handle, status, 3));
        // The length is given because the second byte is zero; without it the array would end
        // after the first byte and the queue would never reach four.
        m_com->send(QByteArray("\x12\x00\x40\x0f", 4));
        QTRY_COMPARE(queued(m_handle), 4);
        // The filling differs from each byte of the answer, so a byte that the read did not write
        // shows up in the comparison.
        QByteArray buffer(4, '\xee');
        QVERIFY(ReceiveFromPrinter(PortCom, m_handle, reinterpret_cast<std::uint8_t *>(buffer.data()), 0, 4, mode));
        QCOMPARE(buffer, QByteArray("\x12\x00\x40\x0f", 4));
    }

    void wakerEndsAWaitAtOnce_data()
    {
        QTest::addColumn<ReceiveMode>("mode");
        QTest::addColumn<bool>("wokenBefore");
        QTest::newRow("first data, woken while waiting") << ReceiveMode::FirstData << false;
        QTest::newRow("exact, woken while waiting") << ReceiveMode::ExactCount << false;
        QTest::newRow("whole queue, woken while waiting") << ReceiveMode::WholeQueue << false;
        // A wake that comes before the wait has begun must not be lost, or the call would sit out
        // its 3000 ms.
        QTest::newRow("exact, woken before the call") << ReceiveMode::ExactCount << true;
    }

    void wakerEndsAWaitAtOnce()
    {
        QFETCH(ReceiveMode, mode);
        QFETCH(bool, wokenBefore);
        m_handle = openCom(QStringLiteral("COM1"));
        // Declared before the thread that refers to it, and the thread is joined before the
        // function can return, so the reference stays valid.
        Waker waker;
        std::thread closer;
        if (wokenBefore)
            waker.wake();
        else
            closer = std::thread([&waker] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the window closes a moment later
                waker.wake();
            });
        std::uint8_t buffer[4];
        QElapsedTimer timer;
        timer.start();
        const bool result = ReceiveFromPrinter(PortCom, m_handle, buffer, 3000, 4, mode, &waker);
        const qint64 elapsed = timer.elapsed();
        // Joined before the checks: a failed QVERIFY returns at once, and destroying a thread that
        // is still joinable would end the whole run.
        if (closer.joinable())
            closer.join();
        QVERIFY(!result);
        // A wait that the waker did not end lasts the whole 3000 ms.
        QVERIFY2(elapsed < 1500, qPrintable(QString::number(elapsed)));
    }

    void receiveOtherKindsFails_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("LPT") << int(PortLpt);
        QTest::newRow("none") << int(PortNone);
        QTest::newRow("unknown") << 7;
    }

    void receiveOtherKindsFails()
    {
        QFETCH(int, kind);
        m_handle = openCom(QStringLiteral("COM1"));
        // With a delay of 0 and the join right after it, the bytes are sent before the test goes
        // on; the check below waits until they are queued.
        m_com->answerLater({{0, "ABCD"}});
        m_com->writer.join();
        QTRY_COMPARE(queued(m_handle), 4);
        std::uint8_t buffer[4];
        // The handle is good and four bytes are waiting, so nothing but the kind can make this
        // call fail.
        QVERIFY(!ReceiveFromPrinter(kind, m_handle, buffer, 100, 4, ReceiveMode::FirstData));
        QCOMPARE(queued(m_handle), 4); // nothing was read
    }

    // ---- write -----------------------------------------------------------------

    void writeReachesThePrinter()
    {
        m_handle = openCom(QStringLiteral("COM1"));
        // The length is given because of the zero byte inside. The array also holds 0A and 0D, the
        // bytes a line that is not raw would change.
        const QByteArray bytes("\x1b\x69\x0a\x00\x0d", 5);
        QVERIFY(SendToPrinter(PortCom, m_handle, reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                              bytes.size()));
        QCOMPARE(m_com->received(bytes.size()), bytes); // raw line: 0A is not turned into 0D 0A
        // A count of 0 is a success and not an error, as there is nothing to wait for.
        QVERIFY(SendToPrinter(PortCom, m_handle, reinterpret_cast<const std::uint8_t *>(bytes.constData()), 0));
    }

    void writeTimesOutOnAPrinterThatDoesNotRead_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<WriteProfile>("profile");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("scale");
        // Already scaled: the expected time is the one at scale 1 multiplied by the row's scale,
        // so the check compares it with real milliseconds.
        QTest::addColumn<int>("expectedMs");
        // The one real-time row: 200 ms per byte + 3000 ms for one byte.
        QTest::newRow("COM operations, 1 byte") << "COM1" << WriteProfile::Operations << 1 << 1.0 << 3200;
        // At scale 1 ten bytes get 200 * 10 + 3000 = 5000 ms; at 0.25 this is 1250 ms.
        QTest::newRow("COM operations, 10 bytes, scaled")
            << "COM1" << WriteProfile::Operations << 10 << 0.25 << (200 * 10 + 3000) / 4;
        QTest::newRow("COM dialog, 1 byte, scaled") << "COM1" << WriteProfile::Dialog << 1 << 0.25 << (2000 + 2000) / 4;
        // The time per byte is ten times that of a COM port: 2000 * 2 + 2000 = 6000 ms, or 1200 ms
        // at scale 0.2.
        QTest::newRow("LPT, 2 bytes, scaled") << "LPT1" << WriteProfile::Operations << 2 << 0.2 << (2000 * 2 + 2000) / 5;
    }

    void writeTimesOutOnAPrinterThatDoesNotRead()
    {
        QFETCH(QString, port);
        QFETCH(WriteProfile, profile);
        QFETCH(int, count);
        QFETCH(double, scale);
        QFETCH(int, expectedMs);
        const bool lpt = port.startsWith(QLatin1String("LPT"));
        // Both names lead to the same pseudo-terminal, so one test body covers the COM and the LPT
        // way of writing.
        qputenv(lpt ? "VELTAR_PORT_LPT1" : "VELTAR_PORT_COM1", m_com->path.toLocal8Bit());
        m_handle = lpt ? OpenLptPort(port) : openCom(port, profile);
        QVERIFY(m_handle >= 3);
        // With the line full, even a single byte has to wait. On an empty line the kernel would
        // take the bytes at once and the write would succeed.
        fillLine(m_handle);

        // Set only after the port is open and the line full, so that the scaled time applies to
        // the write being measured.
        setTimeScale(scale);
        const QByteArray bytes(count, '\x0a');
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!SendToPrinter(lpt ? PortLpt : PortCom, m_handle,
                               reinterpret_cast<const std::uint8_t *>(bytes.constData()), count));
        const qint64 elapsed = timer.elapsed();
        // The 20 ms below the expected time allow for rounding in the scaling and the clocks: the
        // 3200 ms row accepts 3180 to 4199 ms.
        QVERIFY2(elapsed >= expectedMs - 20 && elapsed < expectedMs + LateMs, qPrintable(QString::number(elapsed)));

        // The printer starts reading again: the line takes bytes at once.
        const QByteArray drained = m_com->received(1 << 30, 300);
        // No line holds the 1 << 30 bytes asked for, so received() uses its whole 300 ms and
        // empties the line as far as it can.
        QVERIFY(!drained.isEmpty());
        // A write that timed out must leave the handle usable: the same descriptor takes a byte
        // again without a new open.
        QVERIFY(SendToPrinter(lpt ? PortLpt : PortCom, m_handle,
                              reinterpret_cast<const std::uint8_t *>(bytes.constData()), 1));
    }

    // A window that closes wakes its worker out of a write to a printer that
    // takes nothing, as out of a read.
    void wakerEndsAHeldWrite_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("wokenBefore");
        QTest::newRow("COM, woken while waiting") << "COM1" << false;
        QTest::newRow("COM, woken before the call") << "COM1" << true;
        QTest::newRow("LPT, woken while waiting") << "LPT1" << false;
    }

    void wakerEndsAHeldWrite()
    {
        QFETCH(QString, port);
        QFETCH(bool, wokenBefore);
        const bool lpt = port.startsWith(QLatin1String("LPT"));
        qputenv("VELTAR_PORT_LPT1", m_com->path.toLocal8Bit());
        m_handle = lpt ? OpenLptPort(port) : openCom(port);
        QVERIFY(m_handle >= 3);
        // The waker is tested only if the write is really held, which needs a line that takes no
        // more bytes.
        fillLine(m_handle);

        Waker waker;
        std::thread closer;
        if (wokenBefore)
            waker.wake();
        else
            closer = std::thread([&waker] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                waker.wake();
            });
        const std::uint8_t feed[] = {0x0a};
        QElapsedTimer timer;
        timer.start();
        const bool written = SendToPrinter(lpt ? PortLpt : PortCom, m_handle, feed, 1, &waker);
        const qint64 elapsed = timer.elapsed();
        // As in the receive test, the thread must be joined before a check can leave the function.
        if (closer.joinable())
            closer.join();
        QVERIFY(!written);
        // A write that the waker did not end lasts its whole time-out, 3200 ms on COM, 4000 ms on LPT.
        QVERIFY2(elapsed < 1600, qPrintable(QString::number(elapsed)));
    }

    void sendWithoutAHandleFails_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("handle");
        // Handle 0 is an open descriptor in most processes, so a check for negative numbers alone
        // would write to standard input. Three kinds with two handles make six rows.
        for (auto [name, kind] : {std::pair{"COM", int(PortCom)}, std::pair{"LPT", int(PortLpt)},
                                  std::pair{"USB", int(PortUsb)}}) {
            QTest::addRow("%s, handle 0", name) << kind << 0;
            QTest::addRow("%s, handle -1", name) << kind << -1;
        }
    }

    void sendWithoutAHandleFails()
    {
        QFETCH(int, kind);
        QFETCH(int, handle);
        // Refused before anything is done: the status flag keeps its value.
        StatusQueryPending = true;
        const std::uint8_t feed[] = {0x0a};
        QVERIFY(!SendToPrinter(kind, handle, feed, 1));
        QCOMPARE(StatusQueryPending.load(), true);
    }

    void sendOnAnUnknownKindFails()
    {
        // A port that works is opened first, so that the kind alone can be the reason for the
        // refusal.
        m_handle = openCom(QStringLiteral("COM1"));
        const std::uint8_t feed[] = {0x0a};
        QVERIFY(!SendToPrinter(5, m_handle, feed, 1));
        QVERIFY(!SendToPrinter(PortNone, m_handle, feed, 1));
        // An empty result after 100 ms shows that neither refused call put its byte on the line.
        QCOMPARE(m_com->received(1, 100), QByteArray());
    }

    // ---- open ------------------------------------------------------------------

    void badPortsGiveNoHandle_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("dataBits");
        QTest::newRow("COM8 without a device") << "COM8" << 38400 << 8;
        QTest::newRow("not a port name") << "COM9" << 38400 << 8;
        QTest::newRow("lower case") << "com1" << 38400 << 8;
        QTest::newRow("speed the line does not take") << "COM1" << 14400 << 8;
        QTest::newRow("data length the line does not take") << "COM1" << 38400 << 9;
        // The file exists and can be opened for reading and writing, so the refusal has to come
        // from its not being a terminal.
        QTest::newRow("a file that is not a line") << "COM2" << 38400 << 8;
    }

    void badPortsGiveNoHandle()
    {
        QFETCH(QString, port);
        QFETCH(int, baud);
        QFETCH(int, dataBits);
        // Set for each row although only the COM8 and COM2 rows use these mappings; the other rows
        // fail on their name or on a line setting.
        qputenv("VELTAR_PORT_COM8", "/nonexistent/ttyS7");
        QTemporaryFile file;
        QVERIFY(file.open());
        qputenv("VELTAR_PORT_COM2", file.fileName().toLocal8Bit());

        QCOMPARE(OpenComPort(port, baud, dataBits, 1, QStringLiteral("DTR/DSR"), QStringLiteral("None"),
                             WriteProfile::Operations),
                 -1);
        // Nothing stays open: the port is free at once for a good open.
        QVERIFY(withoutReleaseWait([this] { m_handle = openCom(QStringLiteral("COM1")); }));
        QVERIFY(m_handle >= 3);
    }

    // LPT as COM: a name mapped to a regular file is no port; nothing is
    // written into the file.
    void lptRefusesARegularFile()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        qputenv("VELTAR_PORT_LPT2", file.fileName().toLocal8Bit());
        // OpenPrinterPort takes no arguments. It works on the program-wide PortKind and the record
        // of that kind, so both are filled in first.
        PortKind = PortLpt;
        LPTInfor.PortName = QStringLiteral("LPT2");
        LPTInfor.PortNumber = 2;
        QVERIFY(!OpenPrinterPort());
        QCOMPARE(LPTInfor.Handle, -1);
        // ENOTTY is the system's error for a terminal request on something that is not a terminal.
        // It shows that the file was opened and then refused, not that it was missing.
        QCOMPARE(LastOpenFailure().error, ENOTTY);
        QCOMPARE(file.size(), 0);
        qunsetenv("VELTAR_PORT_LPT2");
    }

    void missingDeviceShowsTheOpenFailure()
    {
        qputenv("VELTAR_PORT_COM8", "/nonexistent/ttyS7");
        PortKind = PortCom;
        ComInfor.PortName = QStringLiteral("COM8");
        QVERIFY(!OpenPrinterPort());
        QCOMPARE(ComInfor.Handle, -1);
        QCOMPARE(OpenFailedText().en, QStringLiteral("Can't open COM8 port!"));
        QCOMPARE(OpenFailedText().cn, QStringLiteral("端口 COM8 打开错误！"));
    }

    void handleIsNeverAStandardDescriptor()
    {
        // Keeps a copy of standard input, so that descriptor 0 can be freed for the open and put
        // back afterwards.
        const int savedStdin = ::dup(0);
        ::close(0); // the next open would get 0
        // The kernel hands out the lowest free number, so a plain open would return 0 here. The
        // link must move the port to 3 or above, since the lower numbers count as no handle.
        m_handle = openCom(QStringLiteral("COM1"));
        ::dup2(savedStdin, 0);
        ::close(savedStdin);
        // Checked only after standard input is back, so that a failure does not leave the later
        // tests without it.
        QVERIFY(m_handle >= 3);
    }

    void applyComLine_data()
    {
        // The first five columns are the settings and the others what must come out. In rows with
        // ok false the last five are only fillers, because the test returns before it fetches
        // them.
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<uint>("speed");
        QTest::addColumn<uint>("size");
        QTest::addColumn<uint>("parityFlags");
        QTest::addColumn<bool>("twoStops");
        QTest::addColumn<bool>("xonXoff");

        QTest::newRow("start values") << 38400 << 8 << 1 << "DTR/DSR" << "None" << true << uint(B38400) << uint(CS8)
                                      << 0u << false << false;
        // Even parity is PARENB alone; odd parity needs PARODD in addition, as the next row shows.
        QTest::newRow("7 data bits, even") << 9600 << 7 << 1 << "DTR/DSR" << "Even" << true << uint(B9600)
                                           << uint(CS7) << uint(PARENB) << false << false;
        QTest::newRow("odd, two stop bits") << 115200 << 8 << 2 << "DTR/DSR" << "Odd" << true << uint(B115200)
                                            << uint(CS8) << uint(PARENB | PARODD) << true << false;
        QTest::newRow("XON/XOFF") << 4800 << 8 << 1 << "XON/XOFF" << "None" << true << uint(B4800) << uint(CS8) << 0u
                                  << false << true;
        // The comparison is case-sensitive: any text other than the exact capitals gives hardware
        // flow control, just as "DTR/DSR" does.
        QTest::newRow("xon/xoff is not XON/XOFF") << 57600 << 8 << 1 << "xon/xoff" << "None" << true << uint(B57600)
                                                  << uint(CS8) << 0u << false << false;
        QTest::newRow("speed 2400") << 2400 << 8 << 1 << "DTR/DSR" << "None" << false << 0u << 0u << 0u << false
                                    << false;
        QTest::newRow("4 data bits") << 9600 << 4 << 1 << "DTR/DSR" << "None" << false << 0u << 0u << 0u << false
                                     << false;
    }

    // The termios a serial open applies (a pseudo-terminal keeps only part of
    // it: it always reports 8 data bits and no parity).
    void applyComLine()
    {
        QFETCH(int, baud);
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QFETCH(QString, flow);
        QFETCH(QString, parity);
        QFETCH(bool, ok);

        // Starts with flags set that the function has to clear. From an empty termios, the checks
        // for cooked mode, parity, the second stop bit and CRTSCTS would pass even if the function
        // never touched them.
        termios t{};
        t.c_iflag = INPCK | ICRNL | IXANY;
        t.c_oflag = OPOST | ONLCR;
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_cflag = CS8 | PARENB | CSTOPB | CRTSCTS;
        QCOMPARE(ApplyComLine(t, baud, dataBits, stopBits, flow, parity), ok);
        if (!ok)
            return;
        QFETCH(uint, speed);
        QFETCH(uint, size);
        QFETCH(uint, parityFlags);
        QFETCH(bool, twoStops);
        QFETCH(bool, xonXoff);
        QCOMPARE(uint(cfgetospeed(&t)), speed);
        QCOMPARE(uint(cfgetispeed(&t)), speed);
        // The character size is a field of several bits and not a flag, so it has to be masked
        // with CSIZE and compared as a whole.
        QCOMPARE(uint(t.c_cflag & CSIZE), size);
        QCOMPARE(uint(t.c_cflag & (PARENB | PARODD)), parityFlags);
        QCOMPARE(bool(t.c_cflag & CSTOPB), twoStops);
        // The two kinds of flow control exclude each other: CRTSCTS is set exactly when XON/XOFF
        // is not chosen.
        QCOMPARE(bool(t.c_cflag & CRTSCTS), !xonXoff);
        QCOMPARE(t.c_iflag & (IXON | IXOFF), xonXoff ? tcflag_t(IXON | IXOFF) : tcflag_t(0));
        if (xonXoff) {
            // These are the usual XON and XOFF characters. They matter only with software flow
            // control, so the other rows leave them unchecked.
            QCOMPARE(t.c_cc[VSTART], cc_t(0x11));
            QCOMPARE(t.c_cc[VSTOP], cc_t(0x13));
        }
        // CLOCAL makes the line ignore the modem's carrier signal, and CREAD turns the receiver
        // on. Without CREAD no answer of the printer would arrive.
        QVERIFY(t.c_cflag & CLOCAL);
        QVERIFY(t.c_cflag & CREAD);
        QCOMPARE(t.c_iflag & (INPCK | ICRNL | IXANY), tcflag_t(0));
        QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
        QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        // With VMIN and VTIME both 0 a read returns at once with what is queued, even nothing, so
        // the time-outs are not stretched by the terminal driver.
        QCOMPARE(t.c_cc[VMIN], cc_t(0));
        QCOMPARE(t.c_cc[VTIME], cc_t(0));
    }

    // 1 clears two stop bits, 2 sets them; any other value leaves the line as it was read.
    void stopBitsOtherThanOneOrTwoKeepTheLine_data()
    {
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<bool>("lineHadTwo");
        QTest::addColumn<bool>("twoStops");
        QTest::newRow("1 clears two") << 1 << true << false;
        QTest::newRow("2 sets two") << 2 << false << true;
        // The value 3 is tried with both starting states; with one alone, a function that always
        // set or always cleared CSTOPB could pass.
        QTest::newRow("3 keeps two") << 3 << true << true;
        QTest::newRow("3 keeps one") << 3 << false << false;
        QTest::newRow("0 keeps two") << 0 << true << true;
        QTest::newRow("-1 keeps one") << -1 << false << false;
    }

    void stopBitsOtherThanOneOrTwoKeepTheLine()
    {
        QFETCH(int, stopBits);
        QFETCH(bool, lineHadTwo);
        QFETCH(bool, twoStops);
        termios t{};
        // The starting state of the second stop bit is part of the row, since for values other
        // than 1 and 2 it is also the expected result.
        t.c_cflag = CS8 | (lineHadTwo ? CSTOPB : 0);
        QVERIFY(ApplyComLine(t, 9600, 8, stopBits, QStringLiteral("DTR/DSR"), QStringLiteral("None")));
        QCOMPARE(bool(t.c_cflag & CSTOPB), twoStops);
    }

    // Every line setting the port dialog offers opens the port, for the
    // dialog's test and again for every later operation, and carries bytes
    // both ways. A pseudo-terminal has no line: the kernel may refuse a
    // character size or parity there, and the port is used with what it carries.
    void everyOfferedSettingOpensForTheDialogAndTheOperations_data()
    {
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<QString>("parity");
        // Two data lengths, two stop-bit counts and three parities give twelve rows, each named
        // after its settings.
        for (int dataBits : {8, 7}) {
            for (int stopBits : {1, 2}) {
                for (const char *parity : {"None", "Even", "Odd"}) {
                    QTest::addRow("%d data bits, %d stop bits, %s", dataBits, stopBits, parity)
                        << dataBits << stopBits << QString::fromLatin1(parity);
                }
            }
        }
    }

    void everyOfferedSettingOpensForTheDialogAndTheOperations()
    {
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QFETCH(QString, parity);
        const QString flow = QStringLiteral("DTR/DSR");

        // The dialog's test: open, one line feed, close.
        m_handle = OpenComPort(QStringLiteral("COM1"), 9600, dataBits, stopBits, flow, parity, WriteProfile::Dialog);
        QVERIFY(m_handle >= 3);
        const std::uint8_t feed[] = {0x0a};
        QVERIFY(SendToPrinter(PortCom, m_handle, feed, 1));
        // Also takes the line feed off the master side, so that the first round below receives its
        // three query bytes and nothing else.
        QCOMPARE(m_com->received(1), QByteArray("\x0a"));
        // One handle holds the port at a time, so it must be closed before the next open, which
        // would otherwise wait for the release and then fail.
        closeHandle();

        // The operations after it, twice, with the same settings.
        for (int round = 0; round < 2; ++round) {
            m_handle = OpenComPort(QStringLiteral("COM1"), 9600, dataBits, stopBits, flow, parity,
                                   WriteProfile::Operations);
            QVERIFY2(m_handle >= 3, qPrintable(QStringLiteral("round %1").arg(round)));
            const std::uint8_t query[] = {0x1d, 0x61, 0xff};
            QVERIFY(SendToPrinter(PortCom, m_handle, query, 3));
            QCOMPARE(m_com->received(3), QByteArray("\x1d\x61\xff"));
            // Sent after the query was written, so the bytes count as its answer. No wait for the
            // queue is needed, because the exact read itself waits for all four.
            m_com->send(QByteArray("\x12\x00\x00\x0f", 4));
            std::uint8_t status[4] = {};
            QVERIFY(ReceiveFromPrinter(PortCom, m_handle, status, 2000, 4, ReceiveMode::ExactCount));
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(status), 4), QByteArray("\x12\x00\x00\x0f", 4));
            closeHandle();
        }
    }

    // What the pseudo-terminal keeps of the settings: the speed, the stop
    // bits, the flow control and the odd-parity flag, the raw mode.
    void lineSettingsReachTheDevice_data()
    {
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<uint>("speed");
        // Holds only the flags expected to be set. The four named here are compared together, so a
        // flag that is missing from the value must be off on the device.
        QTest::addColumn<uint>("controlFlags"); // of CSTOPB, CRTSCTS, PARODD, CLOCAL
        QTest::addColumn<uint>("inputFlags");
        QTest::newRow("9600, one stop bit, hardware flow")
            << 9600 << 1 << "DTR/DSR" << "None" << uint(B9600) << uint(CRTSCTS | CLOCAL) << 0u;
        QTest::newRow("115200, two stop bits, XON/XOFF, odd")
            << 115200 << 2 << "XON/XOFF" << "Odd" << uint(B115200) << uint(CSTOPB | PARODD | CLOCAL)
            << uint(IXON | IXOFF);
    }

    void lineSettingsReachTheDevice()
    {
        QFETCH(int, baud);
        QFETCH(int, stopBits);
        QFETCH(QString, flow);
        QFETCH(QString, parity);
        QFETCH(uint, speed);
        QFETCH(uint, controlFlags);
        QFETCH(uint, inputFlags);
        m_handle = OpenComPort(QStringLiteral("COM1"), baud, 8, stopBits, flow, parity, WriteProfile::Operations);
        QVERIFY(m_handle >= 3);
        termios actual{};
        QCOMPARE(::tcgetattr(m_com->slave, &actual), 0); // the line itself, not our descriptor
        QCOMPARE(uint(cfgetospeed(&actual)), speed);
        QCOMPARE(uint(actual.c_cflag & (CSTOPB | CRTSCTS | PARODD | CLOCAL)), controlFlags);
        // Compares the whole input word without a mask: any leftover flag, such as a translation
        // of line ends, fails the test.
        QCOMPARE(uint(actual.c_iflag), inputFlags);
        QCOMPARE(actual.c_lflag & (ICANON | ECHO), tcflag_t(0));
        if (flow == QLatin1String("XON/XOFF")) {
            QCOMPARE(actual.c_cc[VSTART], cc_t(0x11));
            QCOMPARE(actual.c_cc[VSTOP], cc_t(0x13));
        }
        QCOMPARE(actual.c_cc[VMIN], cc_t(0));
    }

    // ---- one port user at a time ------------------------------------------------

    void heldByAnotherProcessFailsAtOnce()
    {
        // A separate open has its own lock owner, because flock belongs to the open file and not
        // to the process. Locked this way, the port looks as if another program held it, without
        // starting one.
        const int other = ::open(m_com->path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        // Both variables start with the opposite of what is expected, so a call that did not
        // happen cannot pass for a refusal.
        int handle = 0;
        bool clear = true;
        // The release wait is meant for ports this program holds itself. For a foreign lock, the
        // open and the clear-to-send test together must stay below 750 ms.
        QVERIFY(withoutReleaseWait([&] {
            handle = openCom(QStringLiteral("COM1"));
            clear = IsComClearToSend(QStringLiteral("COM1"));
        }));
        QCOMPARE(handle, -1);
        QVERIFY(!clear);
        ::close(other);
        m_handle = openCom(QStringLiteral("COM1"));
        QVERIFY(m_handle >= 3);
    }

    void heldByThisProgram_data()
    {
        QTest::addColumn<int>("releaseAfterMs"); // -1: never
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("opens");
        QTest::newRow("released within the wait") << 150 << 1.0 << true;
        // The full wait is 1500 ms, and 1500 * 0.4 = 600 ms.
        QTest::newRow("never released: the wait, scaled to 600 ms") << -1 << 0.4 << false;
    }

    void heldByThisProgram()
    {
        QFETCH(int, releaseAfterMs);
        QFETCH(double, scale);
        QFETCH(bool, opens);
        setTimeScale(scale);
        m_handle = openCom(QStringLiteral("COM1"));
        QVERIFY(m_handle >= 3);
        std::thread worker;
        if (releaseAfterMs >= 0) {
            // While the main thread waits in its second open, only this thread touches m_handle.
            // The main thread uses it again after the join.
            worker = std::thread([this, releaseAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(releaseAfterMs)); // a worker ending its cycle
                closeHandle();
            });
        }
        QElapsedTimer timer;
        timer.start();
        const int second = openCom(QStringLiteral("COM1"));
        const qint64 elapsed = timer.elapsed();
        if (worker.joinable())
            worker.join();
        // The first handle is still open when the second open begins, so success depends on the
        // release alone.
        QCOMPARE(second >= 3, opens);
        const qint64 waitMs = qint64(HeldPortWaitMs * scale);
        if (opens) {
            // Opened when the port was released, not at the end of the wait.
            QVERIFY2(elapsed >= releaseAfterMs - 10 && elapsed < waitMs / 2, qPrintable(QString::number(elapsed)));
            // closeHandle() in the worker has set m_handle to -1; the new handle goes there so
            // that cleanup() closes it. In the other row m_handle still holds the first one.
            m_handle = second;
        } else {
            // For the scaled row the open must fail between 590 and 1599 ms: it may not give up
            // before the wait is over.
            QVERIFY2(elapsed >= waitMs - 10 && elapsed < waitMs + LateMs, qPrintable(QString::number(elapsed)));
        }
    }

    void exclusiveModeEndsWithTheHandle()
    {
        m_handle = openCom(QStringLiteral("COM1"));
        QVERIFY(exclusiveModeSet(m_com->slave));
        closeHandle();
        // The line stays open on the printer's side; exclusive mode must not
        // outlive the handle, or the next open by a normal user fails.
        QVERIFY(!exclusiveModeSet(m_com->slave));
    }

    void closeLeavesForeignDescriptorsAlone()
    {
        // The copy is a valid descriptor that the link never handed out, so closing by kind must
        // not touch it.
        const int foreign = ::dup(m_com->slave);
        CloseHandleOfKind(PortCom, foreign);
        CloseHandleOfKind(PortLpt, foreign);
        // F_GETFD fails on a closed descriptor, so any other result shows that the copy is still
        // open.
        QVERIFY(::fcntl(foreign, F_GETFD) != -1);
        ::close(foreign);
        CloseHandleOfKind(PortCom, -1);
        CloseHandleOfKind(PortUsb, -1);
    }

    void clearToSend()
    {
        // A pseudo-terminal has no modem lines: clear to send.
        QVERIFY(IsComClearToSend(QStringLiteral("COM1")));
        qputenv("VELTAR_PORT_COM8", "/nonexistent/ttyS7");
        // A port that cannot be opened counts as not clear to send.
        QVERIFY(!IsComClearToSend(QStringLiteral("COM8")));
        // The test opens and closes again: the port is free afterwards.
        QVERIFY(withoutReleaseWait([this] { m_handle = openCom(QStringLiteral("COM1")); }));
        QVERIFY(m_handle >= 3);
    }

    // ---- program-wide ports ---------------------------------------------------------

    void openAndCloseKeepTheRecord_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("COM") << int(PortCom);
        QTest::newRow("LPT") << int(PortLpt);
    }

    void openAndCloseKeepTheRecord()
    {
        QFETCH(int, kind);
        qputenv("VELTAR_PORT_LPT1", m_com->path.toLocal8Bit());
        PortKind = kind;
        // A reference and not a copy: each open and close below changes the record, and the checks
        // must see its present value.
        int &handle = kind == PortCom ? ComInfor.Handle : LPTInfor.Handle;
        QVERIFY(OpenPrinterPort());
        QVERIFY(handle >= 3);
        // Opening again replaces the recorded handle at once, not after the release wait.
        bool opened = false;
        // The port is still held by the recorded handle. If the link did not close that one first,
        // it would wait 1500 ms for itself.
        QVERIFY(withoutReleaseWait([&opened] { opened = OpenPrinterPort(); }));
        QVERIFY(opened);
        QVERIFY(handle >= 3);
        const std::uint8_t feed[] = {0x0a};
        QVERIFY(SendToPrinter(kind, handle, feed, 1));
        QCOMPARE(m_com->received(1), QByteArray("\x0a"));
        ClosePrinterPort();
        QCOMPARE(handle, -1);
        // Free for anybody once closed.
        const int other = ::open(m_com->path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        // The lock is granted only if nobody else holds one, which shows that the close gave up
        // the link's own.
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }

    void openWithoutAPort()
    {
        QVERIFY(!OpenPrinterPort()); // PortKind -1
        PortKind = PortUsb;          // no device chosen
        QVERIFY(!OpenPrinterPort());
        QCOMPARE(USBInfor.Handle, -1);
        // Closing without an open handle must be harmless and leave the record at -1.
        ClosePrinterPort();
        QCOMPARE(USBInfor.Handle, -1);
    }

    void resetClosesRecordedHandles()
    {
        PortKind = PortCom;
        // Speed, display name and model get values that differ from the ones expected after the
        // reset, so that each check can fail.
        ComInfor.BaudRate = 9600;
        PortDisplayName = QStringLiteral("COM1");
        PrinterModel = 2;
        QVERIFY(OpenPrinterPort());
        ResetPortConfiguration();
        QCOMPARE(PortKind.load(), int(PortNone));
        QCOMPARE(ComInfor.Handle, -1);
        QCOMPARE(ComInfor.BaudRate, 38400);
        QCOMPARE(PortDisplayName, QString());
        QCOMPARE(PrinterModel.load(), 1);
        // A cleared record alone is not enough: if the reset forgot the handle without closing it,
        // this open would run into the release wait.
        QVERIFY(withoutReleaseWait([this] { m_handle = openCom(QStringLiteral("COM1")); }));
        QVERIFY(m_handle >= 3);
    }

    // ---- texts -------------------------------------------------------------------------

    void failureTexts_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("openEn");
        QTest::addColumn<QString>("openCn");
        QTest::addColumn<QString>("writeEn");
        QTest::addColumn<QString>("writeCn");
        QTest::newRow("COM3") << int(PortCom) << "Can't open COM3 port!" << "端口 COM3 打开错误！"
                              << "Write COM3 port error!" << "端口 COM3 发送数据失败！";
        QTest::newRow("LPT2") << int(PortLpt) << "Can't open LPT2 port!" << "端口 LPT2 打开错误！"
                              << "Write LPT2 port error!" << "端口 LPT2 发送数据失败！";
        QTest::newRow("QXUSB-1") << int(PortUsb) << "Can't open QXUSB-1 port!" << "端口 QXUSB-1 打开错误！"
                                 << "Write QXUSB-1 port error!" << "端口 QXUSB-1 发送数据失败！";
    }

    void failureTexts()
    {
        QFETCH(int, kind);
        PortKind = kind;
        ComInfor.PortName = QStringLiteral("COM3");
        LPTInfor.PortName = QStringLiteral("LPT1"); // the label uses the number
        LPTInfor.PortNumber = 2;
        USBInfor.DeviceName = QStringLiteral("QXUSB-1");
        // QTEST compares with the column of that name in the current row, so no QFETCH is needed
        // for the four texts.
        QTEST(OpenFailedText().en, "openEn");
        QTEST(OpenFailedText().cn, "openCn");
        QTEST(WriteFailedText().en, "writeEn");
        QTEST(WriteFailedText().cn, "writeCn");
    }

    void fixedTexts()
    {
        QCOMPARE(NoPortText().en, QStringLiteral("Please configurate the printer's port before other operations!"));
        QCOMPARE(NoPortText().cn, QStringLiteral("在进行此操作前请确认端口配置正确！"));
        QCOMPARE(LptNotSupportedText().en, QStringLiteral("Sorry! This tool doesn't support LPT port!"));
        QCOMPARE(LptNotSupportedText().cn, QStringLiteral("并口模式不支持此功能！"));
    }

    // ---- port map ------------------------------------------------------------------------

    void portMap_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("configDirIni"); // [Ports] value in $VELTAR_CONFIG_DIR/Printer.ini
        QTest::addColumn<QString>("setterIni");    // [Ports] value in the file given to SetPortMapIniFile
        QTest::addColumn<QString>("env");          // VELTAR_PORT_<port>
        QTest::addColumn<QString>("path");

        // Default paths count from 0 while port names count from 1: COM1 is ttyS0 and COM8 is
        // ttyS7, and LPT4 is lp3 in the same way.
        QTest::newRow("COM1 default") << "COM1" << "" << "" << "" << "/dev/ttyS0";
        QTest::newRow("COM8 default") << "COM8" << "" << "" << "" << "/dev/ttyS7";
        QTest::newRow("LPT1 default") << "LPT1" << "" << "" << "" << "/dev/lp0";
        QTest::newRow("LPT4 default") << "LPT4" << "" << "" << "" << "/dev/lp3";
        QTest::newRow("COM0") << "COM0" << "" << "" << "" << "";
        // A name outside COM1 to COM8 gets an empty path even when the ini file and the
        // environment both offer one; the name is judged first.
        QTest::newRow("COM9") << "COM9" << "/dev/x" << "" << "/dev/y" << "";
        QTest::newRow("LPT5") << "LPT5" << "" << "" << "" << "";
        QTest::newRow("lower case") << "com1" << "" << "" << "" << "";
        QTest::newRow("trailing space") << "COM1 " << "" << "" << "" << "";
        QTest::newRow("empty") << "" << "" << "" << "" << "";
        QTest::newRow("ini in the config dir") << "COM1" << "/dev/ttyUSB0" << "" << "" << "/dev/ttyUSB0";
        QTest::newRow("ini given by the program") << "LPT2" << "" << "/dev/usb/lp0" << "" << "/dev/usb/lp0";
        QTest::newRow("config dir wins over the program's file")
            << "COM2" << "/dev/ttyUSB1" << "/dev/ttyUSB9" << "" << "/dev/ttyUSB1";
        QTest::newRow("environment wins") << "COM1" << "/dev/ttyUSB0" << "/dev/ttyUSB9" << "/dev/pts/7" << "/dev/pts/7";
    }

    void portMap()
    {
        QFETCH(QString, port);
        QFETCH(QString, configDirIni);
        QFETCH(QString, setterIni);
        QFETCH(QString, env);
        // init() has pointed COM1 at the pseudo-terminal. As the environment wins over the other
        // sources, each COM1 row would otherwise return that path.
        qunsetenv("VELTAR_PORT_COM1");

        if (!configDirIni.isEmpty()) {
            // The object ends with this block, and its destructor writes the entry to the file
            // before the path is looked up.
            QSettings ini(m_config->iniPath(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Ports/") + port, configDirIni);
        } else {
            // Without a value of its own the row does without the config directory, which leaves
            // the program's file, the environment or the default to decide.
            qunsetenv("VELTAR_CONFIG_DIR");
        }
        // Declared outside the block below, because the directory and its file are deleted with
        // this object and must last until the lookup.
        QTemporaryDir other;
        if (!setterIni.isEmpty()) {
            const QString file = other.filePath(QStringLiteral("Printer.ini"));
            QSettings ini(file, QSettings::IniFormat);
            ini.setValue(QStringLiteral("Ports/") + port, setterIni);
            SetPortMapIniFile(file);
        }
        const QByteArray envName = "VELTAR_PORT_" + port.toLatin1();
        if (!env.isEmpty())
            qputenv(envName.constData(), env.toLocal8Bit());

        QTEST(DevicePathFor(port), "path");
        if (!env.isEmpty())
            qunsetenv(envName.constData());
    }
};

// Provides main() with an application object and runs the private slots as tests. The class is
// declared in a .cpp file, so the moc output has to be included after it.
QTEST_MAIN(TestPrinterLink)
#include "tst_printerlink.moc"
