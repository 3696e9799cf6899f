// The virtual printer on its real lines: a pseudo-terminal opened with plain
// POSIX calls, and the USB socket spoken to as docs/usb-protocol.md describes.

#include "sim/ControlCommand.h"
#include "sim/VirtualPrinter.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include "support/TestSupport.h"

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using sim::Line;

namespace {

using testsupport::bytes;

// The printer answers this with four status bytes, the same bytes setStatus() takes. It is three
// bytes long, and the tests count on that when they wait for 3 received bytes.
const QByteArray statusQuery = bytes({0x1D, 0x61, 0xFF});

// A host's end of a line: the slave of the pseudo-terminal, raw.
class HostPort {
public:
    // Raw mode matters: with its default settings the terminal would echo, hold input until a
    // newline and translate some control bytes, so binary replies would arrive late or changed.
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. A failed
    // open leaves m_fd at -1, which isOpen() reports.
    explicit HostPort(const std::string &path)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd >= 0) {
            termios t{};
            ::tcgetattr(m_fd, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~HostPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // A short write counts as failure and is not continued. With no open descriptor ::write
    // returns -1, which no data size equals, so this is false then too.
    bool write(const QByteArray &data) { return ::write(m_fd, data.constData(), size_t(data.size())) == data.size(); }
    // Reads until n bytes came or timeoutMs passed.
    QByteArray read(int n, int timeoutMs)
    {
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        // With n = 0 the loop does not run and the call returns at once. serialFaults() uses that
        // for rows that expect no reply.
        while (out.size() < n && timer.elapsed() < timeoutMs) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(timeoutMs - timer.elapsed())) <= 0)
                continue;
            char buf[256];
            // Asking for no more than is still missing leaves surplus bytes in the terminal, where
            // a following read can find them. That is how a test notices a reply that is too long.
            const ssize_t got = ::read(m_fd, buf, size_t(std::min<qsizetype>(n - out.size(), sizeof buf)));
            if (got > 0)
                out.append(buf, got);
        }
        return out;
    }

private:
    int m_fd = -1;
};

// A client of a virtual USB device, speaking the socket protocol.
class UsbClient {
public:
    // A failed connect leaves m_fd at -1. greeting() then gives -1 and call() gives a Response
    // with ok false, so the constructor needs no error path of its own.
    explicit UsbClient(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        qstrncpy(addr.sun_path, path.toLocal8Bit().constData(), sizeof addr.sun_path);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~UsbClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The byte the server sends on connect: 1 accepted, 0 busy, -1 none (closed).
    int greeting() { return readExactly(1) ? quint8(m_in[0]) : -1; }

    // A result of 0 is also the default, so ok is what tells a real 0 from an exchange that broke
    // off. If the payload is cut short, result is already set but ok stays false and payload stays
    // empty.
    struct Response {
        bool ok = false; // a whole response arrived
        qint32 result = 0;
        QByteArray payload;
    };
    // A request is the op byte, the payload length as four bytes and the payload; a response is a
    // four-byte result, a four-byte length and its payload. Writing 1D 61 FF with op 1 therefore
    // sends 01 03 00 00 00 1D 61 FF. The call blocks until the response is complete, the
    // connection ends or a wait runs out.
    Response call(int op, const QByteArray &payload = {})
    {
        QByteArray req(1, char(op));
        req += le32(quint32(payload.size())) + payload;
        Response r;
        // When the server has closed the connection, MSG_NOSIGNAL turns the SIGPIPE that would
        // kill the test program into an error return. usbFaults() calls on such a connection.
        if (::send(m_fd, req.constData(), size_t(req.size()), MSG_NOSIGNAL) != req.size() || !readExactly(8))
            return r;
        r.result = qint32(fromLe32(m_in.constData()));
        // Both header fields must be taken out before the next readExactly(), which clears m_in. A
        // length of 0 is fine: that read succeeds at once with an empty buffer.
        const quint32 length = fromLe32(m_in.constData() + 4);
        if (!readExactly(int(length)))
            return r;
        r.payload = m_in;
        r.ok = true;
        return r;
    }
    static QByteArray le32(quint32 v)
    {
        // Low byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
        return bytes({int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)});
    }

private:
    static quint32 fromLe32(const char *p)
    {
        // char may be signed, so each byte goes through quint8 first. Without that, a byte of 80
        // or more would be sign-extended and set all the bits above it.
        return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16 |
               quint32(quint8(p[3])) << 24;
    }
    // Replaces m_in with exactly n bytes, gathered over as many receives as it takes, and leaves
    // later bytes in the socket. On a timeout, an error or a closed connection it gives false, and
    // m_in may hold a part.
    bool readExactly(int n)
    {
        m_in.clear();
        while (m_fd >= 0 && m_in.size() < n) {
            pollfd p{m_fd, POLLIN, 0};
            // The five seconds apply to each wait for more data, not to the whole read.
            if (::poll(&p, 1, 5000) <= 0)
                return false;
            char buf[4096];
            const ssize_t got = ::recv(m_fd, buf, size_t(std::min<qsizetype>(n - m_in.size(), sizeof buf)), 0);
            if (got <= 0)
                return false;
            m_in.append(buf, got);
        }
        // The loop is skipped without a descriptor, so this test makes even a read of 0 bytes fail
        // on a client that did not connect.
        return m_fd >= 0;
    }
    int m_fd = -1;
    // Holds the bytes of the latest readExactly() and nothing older.
    QByteArray m_in;
};

// The values go on the wire as the first byte of a request. In these tests Read carries a
// readRequest(), Special one command byte, and Status and Id no payload.
enum UsbOp { Write = 1, Read = 2, Status = 3, Special = 4, Id = 5 };

// The payload of a Read, eight bytes: the most bytes wanted, then how long the server may wait for
// them. (64, 1000) becomes 40 00 00 00 E8 03 00 00.
QByteArray readRequest(quint32 max, quint32 timeoutMs) { return UsbClient::le32(max) + UsbClient::le32(timeoutMs); }

// User and system time of the whole process, all threads together, so a thread of the printer that
// spins shows up here even while the test itself sleeps.
double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

class tst_VirtualPrinter : public QObject {
    Q_OBJECT

private slots:
    void statusOverSerial();
    void serialFaults_data();
    void serialFaults();
    void lineDroppedSwallowsBytes();
    void holdCtsStopsReading();
    void parallelLogsSeparately();
    void hostMayCloseAndReopen();
    void pacedLineTakesItsTime();
    void pacedLinesKeepTheirRate();
    void hostThatDoesNotRead_data();
    void hostThatDoesNotRead();
    void linksArePlacedAndRemoved();
    void usbRoundTrip();
    void usbFaults();
    void usbSecondClientIsBusy();
    void controlCommands_data();
    void controlCommands();
    void programLivesUntilTerminated();
    void programTakesCommandsOnStdin();
};

void tst_VirtualPrinter::statusOverSerial()
{
    sim::VirtualPrinter printer;
    HostPort port(printer.startSerial());
    QVERIFY(port.isOpen());
    QVERIFY(port.write(statusQuery));
    QCOMPARE(port.read(4, 2000).toHex(' '), QByteArray("00 00 00 00"));

    // Bytes count from 1 and bits from 0: byte 1, bit 2 gives 04 in the first byte, and byte 3,
    // bit 4 gives 10 in the third.
    printer.setStatusBit(1, 2, true); // paper end
    printer.setStatusBit(3, 4, true);
    QVERIFY(port.write(statusQuery));
    QCOMPARE(port.read(4, 2000).toHex(' '), QByteArray("04 00 10 00"));
    // The log keeps what came before, so both queries stand in it one after the other, 3 + 3
    // bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(printer.received(Line::Serial).data()), 6),
             statusQuery + statusQuery);
}

void tst_VirtualPrinter::serialFaults_data()
{
    QTest::addColumn<sim::Faults>("faults");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("atLeastMs");

    // One variable serves all rows. It is reset between kinds of fault so that one does not leak
    // into the next; the two short rows share it and change the count alone.
    sim::Faults f;
    f.silent = true;
    QTest::newRow("silent") << f << QByteArray() << 0;
    f = {};
    f.answerShortBy = 1;
    QTest::newRow("short by one") << f << bytes({0x1E, 0x00, 0x00}) << 0;
    f.answerShortBy = 9;
    // Taking 9 bytes off a reply of 4 leaves nothing; the count must not wrap round or reach
    // outside the reply.
    QTest::newRow("short by more than the reply") << f << QByteArray() << 0;
    f = {};
    f.answerLateMs = 400;
    // The lower bound is 50 ms under the delay that was set, as slack for timing.
    QTest::newRow("late") << f << bytes({0x1E, 0x00, 0x00, 0x00}) << 350;
    f = {};
    f.garble = true;
    // This text is a marker, not the bytes expected. serialFaults() recognises it and then checks
    // that four bytes came and that they differ from the true status.
    QTest::newRow("garbled") << f << QByteArray("garbled") << 0;
}

void tst_VirtualPrinter::serialFaults()
{
    QFETCH(sim::Faults, faults);
    QFETCH(QByteArray, reply);
    QFETCH(int, atLeastMs);

    sim::VirtualPrinter printer;
    // The one byte that is not zero comes first, so a shortened reply shows which end was cut: 1E
    // 00 00 has lost its last byte.
    printer.setStatus({0x1E, 0, 0, 0});
    printer.setFaults(faults);
    HostPort port(printer.startSerial());
    // Started before the query is written, so the measured time covers the whole delay of a late
    // reply.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(port.write(statusQuery));
    const bool garbled = reply == "garbled";
    QByteArray got = port.read(garbled ? 4 : int(reply.size()), 2000);
    got += port.read(1, 200); // nothing beyond the expected reply
    if (garbled) {
        QCOMPARE(got.size(), 4);
        QVERIFY(got != bytes({0x1E, 0, 0, 0}));
    } else {
        QCOMPARE(got.toHex(' '), reply.toHex(' '));
    }
    if (!got.isEmpty())
        QVERIFY2(timer.elapsed() >= atLeastMs, qPrintable(QString::number(timer.elapsed())));
    // Whatever the reply, the printer heard the query.
    QVERIFY(printer.waitForReceived(Line::Serial, 3, 1000));
}

void tst_VirtualPrinter::lineDroppedSwallowsBytes()
{
    sim::VirtualPrinter printer;
    HostPort port(printer.startSerial());
    sim::Faults f;
    f.lineDropped = true;
    printer.setFaults(f);
    // The added line feed would raise feedCount() if the printer still interpreted what it throws
    // away.
    QVERIFY(port.write(statusQuery + bytes({0x0A})));
    QCOMPARE(port.read(4, 500), QByteArray());
    QVERIFY(printer.received(Line::Serial).empty());
    QCOMPARE(printer.feedCount(), 0);

    // The host port stays open throughout: ending the fault brings the line back without a new
    // connection.
    printer.setFaults({});
    QVERIFY(port.write(statusQuery));
    QCOMPARE(port.read(4, 2000).size(), 4);
}

void tst_VirtualPrinter::holdCtsStopsReading()
{
    sim::VirtualPrinter printer;
    HostPort port(printer.startSerial());
    sim::Faults f;
    // Unlike a dropped line, a held one loses nothing. The query waits in the terminal while the
    // fault is on, and it is both logged and answered once the fault is cleared, though the host
    // wrote it once.
    f.holdCts = true;
    printer.setFaults(f);
    QVERIFY(port.write(statusQuery));
    QVERIFY(!printer.waitForReceived(Line::Serial, 1, 300));

    printer.setFaults({});
    QVERIFY(printer.waitForReceived(Line::Serial, 3, 2000));
    QCOMPARE(port.read(4, 2000).size(), 4);
}

void tst_VirtualPrinter::parallelLogsSeparately()
{
    sim::VirtualPrinter printer;
    printer.startSerial();
    HostPort lpt(printer.startParallel());
    QVERIFY(lpt.isOpen());
    // Four bytes of text and three of query make the 7 waited for below, and the newline is the
    // one feed counted. The query is there because on the serial line it would draw a reply.
    QVERIFY(lpt.write(QByteArray("LPT\n") + statusQuery));
    QVERIFY(printer.waitForReceived(Line::Parallel, 7, 2000));
    QCOMPARE(printer.feedCount(), 1);
    QVERIFY(printer.received(Line::Serial).empty());
    // The parallel line carries no replies back.
    QCOMPARE(lpt.read(1, 300), QByteArray());
}

void tst_VirtualPrinter::hostMayCloseAndReopen()
{
    sim::VirtualPrinter printer;
    const std::string path = printer.startSerial();
    {
        // The inner scope closes the port, which leaves the terminal without a host until it is
        // opened again below.
        HostPort port(path);
        QVERIFY(port.write(statusQuery));
        QCOMPARE(port.read(4, 2000).size(), 4);
    }
    // With no host on the line the printer waits without spinning.
    const double before = cpuSeconds();
    // A thread that spun through these 400 ms would use about 0.4 s of processor time, well over
    // the limit of 0.15 s.
    QTest::qWait(400);
    QVERIFY2(cpuSeconds() - before < 0.15, qPrintable(QString::number(cpuSeconds() - before)));

    HostPort again(path);
    QVERIFY(again.write(statusQuery));
    QCOMPARE(again.read(4, 2000).size(), 4);
}

void tst_VirtualPrinter::pacedLineTakesItsTime()
{
    // 100 characters of 10 bits at 9600 bit/s need about 104 ms on the line.
    sim::VirtualPrinter printer;
    HostPort port(printer.startSerial({}, 9600));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(port.write(QByteArray(100, 'x')));
    QVERIFY(printer.waitForReceived(Line::Serial, 100, 3000));
    // The lower bound leaves slack under the 104 ms, yet a line without pacing would fall below
    // it. The upper bound is wide, so that a busy machine does not fail the test.
    QVERIFY2(timer.elapsed() >= 80, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
}

void tst_VirtualPrinter::pacedLinesKeepTheirRate()
{
    // Every rate the port dialog offers, side by side: each host writes eight
    // seconds' worth of characters at once (the pseudo-terminal holds them
    // until the printer reads), and the printer must have every byte, in
    // order, after the line's time and not much later. 1 MiB at every rate
    // would take 36 minutes at 4800 bit/s alone; eight seconds give each rate
    // hundreds of pacing steps, which is where time was lost.
    struct Stream {
        int rate;
        std::unique_ptr<sim::VirtualPrinter> printer;
        QByteArray data;
        std::thread host;
        // Set by the host's thread and read by the test after the join, which is what makes the
        // plain bool enough.
        bool written = false;
        // Stays -1 when the bytes did not all arrive within the wait.
        qint64 tookMs = -1;
    };
    // At ten bits a character this comes to 3840 bytes at 4800 bit/s and 92160 bytes at 115200
    // bit/s.
    constexpr int lineSeconds = 8;
    std::vector<Stream> streams;
    // The vector must be complete before the first thread starts. Each thread keeps a reference to
    // its element, and a later push_back could move the elements elsewhere.
    for (int rate : {4800, 9600, 19200, 38400, 57600, 115200})
        streams.push_back({rate, std::make_unique<sim::VirtualPrinter>(), {}, {}, false, -1});
    QElapsedTimer timer;
    timer.start();
    for (Stream &s : streams) {
        // 8N1: ten bits a character.
        s.data = testsupport::randomBytes(qint64(s.rate) / 10 * lineSeconds, quint32(s.rate));
        const std::string path = s.printer->startSerial({}, s.rate);
        // The path is copied into the thread because the variable ends with this turn of the loop.
        // The temporary HostPort closes the line as soon as the write returns, so the printer must
        // also deliver what the host left behind.
        s.host = std::thread([&s, path] { s.written = HostPort(path).write(s.data); });
    }
    for (Stream &s : streams) {
        // The lines are awaited in turn against one shared clock. A line that finished earlier is
        // timed when its turn comes, so tookMs can be later than the true end but not earlier. As
        // all lines carry eight seconds of data, the difference stays small.
        if (s.printer->waitForReceived(Line::Serial, std::size_t(s.data.size()), (lineSeconds + 20) * 1000))
            s.tookMs = timer.elapsed();
    }
    for (Stream &s : streams) {
        // All threads are joined before the first check. A failed QVERIFY returns from the
        // function, and destroying a thread that is still joinable would end the whole program.
        s.host.join();
        qInfo("%d bit/s: %lld bytes in %lld ms", s.rate, qint64(s.data.size()), s.tookMs);
    }
    for (Stream &s : streams) {
        const QByteArray rate = QByteArray::number(s.rate);
        QVERIFY2(s.written, rate);
        QVERIFY2(s.tookMs >= 0, rate + " bit/s: " + QByteArray::number(qulonglong(s.printer->received(Line::Serial).size())));
        QCOMPARE(s.printer->downloadSha256(), testsupport::sha256(s.data));
        // Not faster than the line (its character time is not rounded
        // down), and behind it by no more than a moment. Under
        // ThreadSanitizer, which slows the printer's own work several times,
        // only the first: the lines run, their rate is not timed.
        QVERIFY2(s.tookMs >= lineSeconds * 1000, rate + " bit/s took " + QByteArray::number(s.tookMs) + " ms");
        // The limit is 8000 ms plus 3 %, and 250 ms more for starting up: 8490 ms.
        if (!testsupport::UnderThreadSanitizer())
            QVERIFY2(s.tookMs <= lineSeconds * 1000 * 103 / 100 + 250,
                     rate + " bit/s took " + QByteArray::number(s.tookMs) + " ms");
    }
}

void tst_VirtualPrinter::hostThatDoesNotRead_data()
{
    QTest::addColumn<int>("flow");
    QTest::addColumn<int>("kept");
    // With flow control the printer waits for the host; without it what the
    // host's buffer (4095 bytes) cannot take is lost and counted.
    QTest::newRow("held") << int(sim::SerialFlow::Held) << 10000;
    // Of 10000 bytes 4095 are kept, so 5905 must be counted as dropped.
    QTest::newRow("dropping") << int(sim::SerialFlow::Dropping) << 4095;
}

void tst_VirtualPrinter::hostThatDoesNotRead()
{
    QFETCH(int, flow);
    QFETCH(int, kept);
    constexpr int Count = 10000;
    sim::VirtualPrinter printer;
    HostPort port(printer.startSerial({}, 0, sim::SerialFlow(flow)));
    printer.streamOnSerial(Count);
    // Nothing may be read before this: reading would free room in the buffer and change how much
    // is lost. When the flow is held the count is 0 from the start, so this passes at once and the
    // check after the read is the one that counts.
    QTRY_COMPARE(printer.serialBytesDropped(), std::uint64_t(Count - kept));
    QByteArray expected(kept, Qt::Uninitialized);
    // The stream counts up from 0 and wraps at 256, so byte 256 is 0 again and a lost or repeated
    // byte shifts everything after it.
    for (int i = 0; i < kept; ++i)
        expected[i] = char(i);
    // The first bytes, in order; nothing after them.
    QCOMPARE(port.read(Count, 1000), expected);
    QCOMPARE(printer.serialBytesDropped(), std::uint64_t(Count - kept));
}

void tst_VirtualPrinter::linksArePlacedAndRemoved()
{
    QTemporaryDir dir;
    const std::string link = dir.filePath(QStringLiteral("ttyS0")).toStdString();
    QVERIFY(::symlink("/nonexistent", link.c_str()) == 0); // a stale link from an earlier run
    sim::VirtualPrinter printer;
    const std::string slave = printer.startSerial(link);
    // readlink does not end its result with a zero. The cleared buffer, filled to one byte less
    // than its size, provides it.
    char target[256] = {};
    QVERIFY(::readlink(link.c_str(), target, sizeof target - 1) > 0);
    QCOMPARE(std::string(target), slave);
    HostPort port(link);
    QVERIFY(port.write(statusQuery));
    QCOMPARE(port.read(4, 2000).size(), 4);

    printer.startUsb(dir.path().toStdString(), 0);
    const QString socket = dir.filePath(QStringLiteral("usb0"));
    QVERIFY(QFileInfo::exists(socket));

    printer.stop();
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and fail just as well if the link were
    // still there and pointed to a terminal that is gone.
    QVERIFY(::lstat(link.c_str(), &st) != 0);
    QVERIFY(!QFileInfo::exists(socket));
}

void tst_VirtualPrinter::usbRoundTrip()
{
    QTemporaryDir dir;
    sim::VirtualPrinter printer(sim::Model::P422);
    printer.startUsb(dir.path().toStdString(), 1);
    UsbClient usb(dir.filePath(QStringLiteral("usb1")));
    QCOMPARE(usb.greeting(), 1);

    // Two commands in one write, with both answers fetched by one read below: 4 status bytes and 8
    // of name, 12 in all. The lengths given with the names count the zero that ends the string.
    auto r = usb.call(Write, statusQuery + bytes({0x1D, 0x49, 0x99}));
    QVERIFY(r.ok);
    QCOMPARE(r.result, 6);
    r = usb.call(Read, readRequest(64, 1000));
    QVERIFY(r.ok);
    QCOMPARE(r.payload, bytes({0, 0, 0, 0}) + QByteArray("KRX-415", 8));
    QCOMPARE(r.result, r.payload.size());
    // At most max bytes; the rest waits for the next read.
    QVERIFY(usb.call(Write, bytes({0x1D, 0x49, 0x44})).ok);
    // The same kind of reply read in two parts: 3 bytes here, then 10 characters and the closing
    // zero.
    QCOMPARE(usb.call(Read, readRequest(3, 1000)).payload, QByteArray("KRX"));
    QCOMPARE(usb.call(Read, readRequest(64, 1000)).payload, QByteArray("-415 V1.08", 11));
    // Nothing queued: the read waits its time and gives 0.
    QElapsedTimer timer;
    timer.start();
    r = usb.call(Read, readRequest(64, 200));
    QCOMPARE(r.result, 0);
    QVERIFY(timer.elapsed() >= 150);

    printer.setStatus({0x10, 0x04, 0x00, 0x00});
    r = usb.call(Status);
    QCOMPARE(r.result, 1);
    QCOMPARE(r.payload, bytes({0x10, 0x04, 0, 0}));
    // C1 clears the status, as the next call shows, and is not counted as a reset; C0 is. A
    // command byte the printer does not know gives 0.
    QCOMPARE(usb.call(Special, bytes({0xC1})).result, 1);
    QCOMPARE(usb.call(Status).payload, bytes({0, 0, 0, 0}));
    QCOMPARE(usb.call(Special, bytes({0xC0})).result, 1);
    QCOMPARE(printer.resetCount(), 1);
    QCOMPARE(usb.call(Special, bytes({0x55})).result, 0);
    QCOMPARE(usb.call(Id).result, 0x56540002);

    // The log holds the data of the two Write calls and nothing else: Status, Special and Id leave
    // no trace in it.
    const auto log = printer.received(Line::Usb);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(log.data()), qsizetype(log.size())),
             statusQuery + bytes({0x1D, 0x49, 0x99, 0x1D, 0x49, 0x44}));
}

void tst_VirtualPrinter::usbFaults()
{
    QTemporaryDir dir;
    sim::VirtualPrinter printer;
    printer.startUsb(dir.path().toStdString(), 0);
    const QString path = dir.filePath(QStringLiteral("usb0"));
    UsbClient usb(path);
    QCOMPARE(usb.greeting(), 1);

    sim::Faults f;
    f.silent = true;
    printer.setFaults(f);
    // A silent printer still takes the bytes and reports all 3 as written. What is missing is the
    // answer, both on Read and on Status.
    QCOMPARE(usb.call(Write, statusQuery).result, 3);
    QCOMPARE(usb.call(Read, readRequest(64, 100)).result, 0);
    auto r = usb.call(Status);
    QCOMPARE(r.result, 0);
    QVERIFY(r.payload.isEmpty());

    f = {};
    f.answerLateMs = 300;
    printer.setFaults(f);
    QVERIFY(usb.call(Write, statusQuery).ok);
    // The read gives up after 50 ms, but the reply due at 300 ms is not lost with it: the next
    // read collects its 4 bytes.
    QCOMPARE(usb.call(Read, readRequest(64, 50)).result, 0); // not yet
    QCOMPARE(usb.call(Read, readRequest(64, 1000)).result, 4);

    f = {};
    f.lineDropped = true;
    printer.setFaults(f);
    QVERIFY(!usb.call(Status).ok); // the connection is gone
    UsbClient refused(path);
    QCOMPARE(refused.greeting(), -1);

    printer.setFaults({});
    // The old client does not recover when the fault ends, so a new connection is needed. Its
    // greeting of 1 also shows that the printer has let go of the old one, whose object still
    // exists.
    UsbClient back(path);
    QCOMPARE(back.greeting(), 1);
    QCOMPARE(back.call(Status).result, 1);
}

void tst_VirtualPrinter::usbSecondClientIsBusy()
{
    QTemporaryDir dir;
    sim::VirtualPrinter printer;
    printer.startUsb(dir.path().toStdString(), 0);
    const QString path = dir.filePath(QStringLiteral("usb0"));
    {
        // Both clients live to the end of this scope: the first must still be connected when the
        // second is turned away. A busy printer accepts the connection and says 0, where a dropped
        // line gives no byte at all.
        UsbClient first(path);
        QCOMPARE(first.greeting(), 1);
        UsbClient second(path);
        QCOMPARE(second.greeting(), 0);
        QVERIFY(first.call(Write, statusQuery).ok);
    }
    // The first client's unread reply does not reach the next client.
    UsbClient next(path);
    QCOMPARE(next.greeting(), 1);
    QCOMPARE(next.call(Read, readRequest(64, 100)).result, 0);
}

void tst_VirtualPrinter::controlCommands_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("faults"); // silent short late garble drop hold-cts

    const QByteArray clear = bytes({0, 0, 0, 0});
    QTest::newRow("paper end") << QStringList{"paper-end on"} << true << bytes({0x04, 0, 0, 0}) << "0 0 0 0 0 0";
    // The commands add up instead of replacing each other. Head-up was switched off again, so its
    // bit is missing from the 19, and presenter-jam is the 04 in the second byte.
    QTest::newRow("bits on and off")
        << QStringList{"near-end on", "head-up on", "jam on", "presenter-jam on", "tph-hot on", "head-up off"} << true
        << bytes({0x19, 0x04, 0, 0}) << "0 0 0 0 0 0";
    // The state fills the low five bits of the third byte and leaves the upper three: E0 with 15
    // gives F5.
    QTest::newRow("state keeps bits 5..7") << QStringList{"status 00 00 E0 00", "state 15"} << true
                                           << bytes({0, 0, 0xF5, 0}) << "0 0 0 0 0 0";
    QTest::newRow("status bytes") << QStringList{"status 1a 2B 03 ff"} << true << bytes({0x1A, 0x2B, 0x03, 0xFF})
                                  << "0 0 0 0 0 0";
    QTest::newRow("faults") << QStringList{"silent on", "short 2", "late 150", "garble on", "drop on", "hold-cts on"}
                            << true << clear << "1 2 150 1 1 1";
    QTest::newRow("fault off again") << QStringList{"garble on", "garble off"} << true << clear << "0 0 0 0 0 0";
    // The number is hexadecimal, and 20 needs a sixth bit. As in the other refused rows, status
    // and faults must stay as they were.
    QTest::newRow("state out of range") << QStringList{"state 20"} << false << clear << "0 0 0 0 0 0";
    QTest::newRow("status needs four bytes") << QStringList{"status 01 02 03"} << false << clear << "0 0 0 0 0 0";
    QTest::newRow("not a hex byte") << QStringList{"status 01 02 03 1G"} << false << clear << "0 0 0 0 0 0";
    QTest::newRow("negative delay") << QStringList{"late -5"} << false << clear << "0 0 0 0 0 0";
    QTest::newRow("on/off word required") << QStringList{"paper-end yes"} << false << clear << "0 0 0 0 0 0";
    QTest::newRow("unknown") << QStringList{"eject"} << false << clear << "0 0 0 0 0 0";
}

void tst_VirtualPrinter::controlCommands()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, ok);
    QFETCH(QByteArray, status);
    QFETCH(QString, faults);

    sim::VirtualPrinter printer;
    bool allOk = true;
    for (const QString &line : lines) {
        const auto r = sim::applyControlCommand(printer, line.toStdString());
        // One refused line makes the whole row false, but the remaining lines are still applied.
        // Accepted or not, each must give some text and none may ask to quit.
        allOk = allOk && r.ok;
        QVERIFY(!r.quit);
        QVERIFY(!r.text.empty());
    }
    QCOMPARE(allOk, ok);
    const auto s = printer.status();
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(s.data()), 4).toHex(' '), status.toHex(' '));
    const sim::Faults f = printer.faults();
    QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6")
                 .arg(int(f.silent))
                 .arg(f.answerShortBy)
                 .arg(f.answerLateMs)
                 .arg(int(f.garble))
                 .arg(int(f.lineDropped))
                 .arg(int(f.holdCts)),
             faults);
}

namespace {

// The environment variable names the directory of the program; without it, the bin directory next
// to the test's own is used.
QString simProgram()
{
    QString dir = qEnvironmentVariable("VELTAR_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    return QDir(dir).filePath(QStringLiteral("veltar-printer-sim"));
}

} // namespace

void tst_VirtualPrinter::programLivesUntilTerminated()
{
    VELTAR_SKIP_PROCESSES_UNDER_TSAN();
    if (!QFileInfo::exists(simProgram()))
        QSKIP("veltar-printer-sim not built");
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyS0"));
    QProcess sim;
    sim.setStandardInputFile(QProcess::nullDevice()); // as scripts start it: stdin at its end
    sim.start(simProgram(), {QStringLiteral("--link"), link, QStringLiteral("--usb-dir"), dir.path()});
    QVERIFY(sim.waitForStarted());
    // The first line of output names the terminal device. Waiting for a complete line keeps
    // readLine() from returning part of it.
    QTRY_VERIFY(sim.canReadLine());
    const QString device = QString::fromLocal8Bit(sim.readLine()).trimmed();
    QCOMPARE(QFileInfo(link).symLinkTarget(), device);
    QTRY_VERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("usb0"))));

    HostPort port(link.toStdString());
    QVERIFY(port.write(statusQuery));
    QCOMPARE(port.read(4, 2000).size(), 4);
    QByteArray out;
    // The macro evaluates its expression again and again, and each read empties the pipe.
    // Collecting the pieces in out finds the text even when it arrives in two parts.
    QTRY_VERIFY2((out += sim.readAllStandardOutput()).contains("serial: 1D 61 FF status query"), out.constData());
    QCOMPARE(sim.state(), QProcess::Running);

    // On Unix this sends SIGTERM, which by default would kill the program. A normal exit with code
    // 0 shows that it caught the signal, and the checks below that it removed its link and socket
    // first.
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("usb0"))));
}

void tst_VirtualPrinter::programTakesCommandsOnStdin()
{
    VELTAR_SKIP_PROCESSES_UNDER_TSAN();
    if (!QFileInfo::exists(simProgram()))
        QSKIP("veltar-printer-sim not built");
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("ttyS0"));
    QProcess sim;
    sim.start(simProgram(), {QStringLiteral("--link"), link, QStringLiteral("--quiet")});
    QVERIFY(sim.waitForStarted());
    QTRY_VERIFY(sim.canReadLine());
    // The line with the device name is thrown away, so out starts with the answers to the
    // commands.
    sim.readLine();

    sim.write("paper-end on\nstate 11\n");
    HostPort port(link.toStdString());
    QByteArray out;
    // Waiting for the second command's answer makes sure both have been applied before the query
    // goes out: 04 from paper-end, 11 from the state.
    QTRY_VERIFY2((out += sim.readAllStandardOutput()).contains("status 04 00 11 00"), out.constData());
    QVERIFY(port.write(statusQuery));
    QCOMPARE(port.read(4, 2000).toHex(' '), QByteArray("04 00 11 00"));

    sim.write("quit\n");
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

// No display is needed, but a core application is: QProcess and the QTRY macros rely on its event
// loop, and simProgram() asks it for the test's directory.
QTEST_GUILESS_MAIN(tst_VirtualPrinter)
#include "tst_virtualprinter.moc"
