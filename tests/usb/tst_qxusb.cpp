// The USB interface library over its virtual backend, against a small fake
// printer that serves the socket protocol of docs/usb-protocol.md; and the
// libusb backend where no printer is attached.

#include "QxUsbInt.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A printer on "<dir>/usb<n>" that answers one client at a time. What it
// answers is set by the test; what it was sent is logged.
class FakePrinter {
public:
    // Yes sends the byte 0x01 and serves requests; Busy sends 0x00 and closes. Silent keeps the
    // connection open without sending a byte until the printer is destroyed, and Hangup closes it
    // straight after the accept.
    enum class Accept { Yes, Busy, Silent, Hangup };
    // Silent reads a request completely but never answers it. Oversized changes only the answer to
    // a read (code 2); the other requests are answered as with Normal.
    enum class Reply { Normal, Silent, Oversized };

    // The socket listens before the constructor returns, so a test may open the device right away:
    // the connection waits in the backlog until the thread accepts it.
    FakePrinter(const QString &dir, int n)
    {
        const QByteArray path = QStringLiteral("%1/usb%2").arg(dir).arg(n).toLocal8Bit();
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, and strncpy copies at most size - 1 bytes, so the path keeps its terminating
        // zero even when it is cut.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(m_listen, 4) != 0)
            qFatal("fake printer cannot listen on %s", path.constData());
        // Non-blocking at both ends: drainWake() reads until the pipe is empty instead of hanging
        // there, and wake() cannot block on a full pipe.
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            qFatal("pipe2");
        // Started last, because run() uses the listening socket and the wake pipe at once.
        m_thread = std::thread([this] { run(); });
    }

    ~FakePrinter()
    {
        // The flag must be set before the wake-up, so that the woken thread sees it. The
        // descriptors are closed after the join, when the thread no longer polls them.
        m_stopping = true;
        wake();
        m_thread.join();
        ::close(m_listen);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }

    // ---- what the printer answers ---------------------------------------
    std::atomic<Accept> accept{Accept::Yes};
    // Atomic because the test changes it while the printer's thread runs. It is looked at anew for
    // each request, so a change also affects a connection that is already open.
    std::atomic<Reply> reply{Reply::Normal};
    std::atomic<bool> holdReads{false}; // READ waits for release()
    std::atomic<int> statusResult{1};
    std::atomic<bool> knowsSpecials{true};
    std::atomic<std::int32_t> id{0x12345678};
    // Neither atomic nor guarded by m_mutex: set it before a client can ask for the status.
    std::array<std::uint8_t, 4> statusBytes{0x12, 0x00, 0x00, 0x0F};

    void queueRead(const QByteArray &bytes)
    {
        { std::lock_guard lock(m_mutex); m_readQueue += bytes; }
        // Wakes after the bytes are in the queue. If the thread has just found the queue empty and
        // is not polling yet, the byte stays in the pipe and ends that poll at once, so no wake-up
        // is lost.
        wake();
    }
    void release() { holdReads = false; wake(); }

    // ---- what the printer got -------------------------------------------
    QByteArray written() const { std::lock_guard lock(m_mutex); return m_written; }
    QList<int> specials() const { std::lock_guard lock(m_mutex); return m_specials; }
    QList<quint32> readTimeouts() const { std::lock_guard lock(m_mutex); return m_readTimeouts; }
    int connections() const { return m_connections; }
    int requests() const { return m_requests; }
    int readsWaiting() const { return m_readsWaiting; }

private:
    // The result does not matter: a write fails on a full pipe, and a full pipe wakes the thread
    // anyway.
    void wake() { [[maybe_unused]] auto r = ::write(m_wake[1], "x", 1); }
    void drainWake() { char b[64]; while (::read(m_wake[0], b, sizeof b) > 0) {} }

    // Waits up to ms (-1: no limit) for fd to be readable; false on stop or
    // time-out.
    bool waitReadable(int fd, int ms)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            if (m_stopping)
                return false;
            // Recomputed on every round, since a wake-up may end the poll early. It is clamped at
            // 0 because poll() takes a negative time as no limit: with ms = 100 and 120 ms gone,
            // left is 0, not -20.
            const int left = ms < 0 ? -1 : std::max<int>(0, ms - int(timer.elapsed()));
            pollfd p[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(p, 2, left) == 0)
                return false;
            // Without draining, the pipe would stay readable and the loop would spin. Swallowing a
            // wake-up meant for waitUntil() does no harm, as that checks its condition before it
            // sleeps.
            if (p[1].revents)
                drainWake();
            // Any event counts, a hang-up too: the recv() that follows then returns 0 and the
            // caller sees the closed connection.
            if (p[0].revents)
                return true;
        }
    }

    // Waits until cond() holds; false on stop or when ms passed.
    bool waitUntil(const std::function<bool()> &cond, int ms)
    {
        // The condition is checked before the clock, so ms = 0 still gives true when it already
        // holds. It runs on the printer's thread and may lock m_mutex, so the caller must not hold
        // that mutex.
        QElapsedTimer timer;
        timer.start();
        while (!cond()) {
            const int left = ms < 0 ? -1 : ms - int(timer.elapsed());
            if (m_stopping || (ms >= 0 && left <= 0))
                return false;
            // Only the wake pipe is watched here, not the client: a client that hangs up during
            // the wait goes unnoticed until the wait ends.
            pollfd p{m_wake[0], POLLIN, 0};
            ::poll(&p, 1, left);
            drainWake();
        }
        return true;
    }

    // Collects exactly size bytes, however the stream splits them. False means the printer is
    // stopping, the client closed the connection or recv() failed; the bytes read so far are then
    // of no use.
    bool recvAll(int fd, void *data, std::size_t size)
    {
        auto *p = static_cast<char *>(data);
        while (size > 0) {
            if (!waitReadable(fd, -1))
                return false;
            const ssize_t n = ::recv(fd, p, size, 0);
            if (n <= 0)
                return false;
            p += n;
            size -= std::size_t(n);
        }
        return true;
    }

    // MSG_NOSIGNAL matters because the client may have closed its end already: without it the
    // SIGPIPE would end the whole test program.
    static void sendAll(int fd, const QByteArray &bytes)
    {
        ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL);
    }

    // Builds an answer: the result and the payload length, each four bytes little-endian, then the
    // payload. response(4, "late") gives 04 00 00 00, 04 00 00 00 and the four letters. A result
    // of 0 without payload serves as a refusal or as an empty read, depending on the request.
    static QByteArray response(std::int32_t result, const QByteArray &payload)
    {
        QByteArray out(8, '\0');
        qToLittleEndian<std::int32_t>(result, out.data());
        qToLittleEndian<std::uint32_t>(std::uint32_t(payload.size()), out.data() + 4);
        return out + payload;
    }

    // Clients are served one after the other on this thread. A second connection stays in the
    // backlog, without its first byte, until the current client is closed.
    void run()
    {
        while (!m_stopping) {
            // With no time limit, false means that the printer is stopping, and the loop condition
            // then ends the thread.
            if (!waitReadable(m_listen, -1))
                continue;
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            // Counted before the first byte goes out, so a test whose open has succeeded already
            // finds its connection in connections().
            ++m_connections;
            switch (accept.load()) {
            case Accept::Yes: sendAll(client, QByteArray(1, '\x01')); serve(client); break;
            case Accept::Busy: sendAll(client, QByteArray(1, '\x00')); break;
            // The condition never holds, so only the destructor ends this wait.
            case Accept::Silent: waitUntil([] { return false; }, -1); break;
            case Accept::Hangup: break;
            }
            ::close(client);
        }
    }

    // Answers requests until the client closes, the printer stops or an unknown code arrives. A
    // request is a code byte, the payload length in four bytes little-endian, and the payload:
    // writing one line feed arrives as 01, 01 00 00 00, 0A.
    void serve(int client)
    {
        for (;;) {
            std::uint8_t header[5];
            if (!recvAll(client, header, sizeof header))
                return;
            const std::uint32_t length = qFromLittleEndian<std::uint32_t>(header + 1);
            QByteArray payload(int(length), '\0');
            if (length && !recvAll(client, payload.data(), length))
                return;
            // Raised once the request is complete and before any answer. Tests use that both ways:
            // to see that a refused call sent nothing, and to know that a call is now waiting for
            // its answer.
            ++m_requests;
            if (reply == Reply::Silent) {
                waitUntil([] { return false; }, -1);
                return;
            }
            QByteArray answer;
            switch (header[0]) {
            case 1: {
                // The bytes are logged before the answer is sent, so written() is complete as soon
                // as the client has its result, with no waiting in the test.
                std::lock_guard lock(m_mutex);
                m_written += payload;
                answer = response(std::int32_t(length), {});
                break;
            }
            case 2: {
                // A read carries two little-endian numbers of four bytes each: the most bytes
                // wanted, then the time to wait in milliseconds.
                const auto max = qFromLittleEndian<std::uint32_t>(payload.constData());
                const auto timeoutMs = qFromLittleEndian<std::uint32_t>(payload.constData() + 4);
                { std::lock_guard lock(m_mutex); m_readTimeouts.append(timeoutMs); }
                ++m_readsWaiting;
                // The hold has no time limit, and the read's own time-out starts only after it. A
                // test can thus keep a read pending for as long as it likes.
                waitUntil([this] { return !holdReads; }, -1);
                // Whether data came or the time ran out is not asked: an empty queue simply gives
                // the result 0 with no payload, which is a normal answer and no error.
                waitUntil([this] { std::lock_guard lock(m_mutex); return !m_readQueue.isEmpty(); }, int(timeoutMs));
                --m_readsWaiting;
                std::lock_guard lock(m_mutex);
                // Takes at most max bytes and leaves the rest for later reads: from "ABCDEFGHI"
                // with max 4, the first read gets "ABCD", the second "EFGH", and "I" stays queued.
                const QByteArray data = m_readQueue.left(int(max));
                m_readQueue.remove(0, data.size());
                // The oversized answer is consistent in itself: for max 8, both the result and the
                // length say 24, and 24 bytes follow. Its one oddity is that it exceeds what the
                // client asked for.
                answer = reply == Reply::Oversized ? response(int(max) + 16, QByteArray(int(max) + 16, 'Z'))
                                                   : response(data.size(), data);
                break;
            }
            case 3:
                answer = statusResult ? response(1, QByteArray(reinterpret_cast<const char *>(statusBytes.data()), 4))
                                      : response(0, {});
                break;
            case 4: {
                std::lock_guard lock(m_mutex);
                // Goes through an unsigned byte, so that 0xC0 is logged as 192 and not as -64
                // where char is signed.
                m_specials.append(std::uint8_t(payload.at(0)));
                answer = response(knowsSpecials ? 1 : 0, {});
                break;
            }
            // The id travels in the result field itself, without a payload.
            case 5: answer = response(id, {}); break;
            // An unknown code ends serve(), and run() then closes the connection without an
            // answer.
            default: return;
            }
            sendAll(client, answer);
        }
    }

    int m_listen = -1;
    // [0] is the end that is polled and drained, [1] the end that wake() writes to.
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_readsWaiting{0};
    // Guards the queue and the three logs below, which the test and the printer's thread both use.
    // Mutable, so that the const getters can lock it.
    mutable std::mutex m_mutex;
    QByteArray m_readQueue;
    QByteArray m_written;
    QList<int> m_specials;
    QList<quint32> m_readTimeouts;
    std::thread m_thread;
};

// Byte i is i * 7 + i / 251, cut to eight bits. The first term alone repeats every 256 bytes; the
// second shifts each repeat, so byte 0 is 0 but byte 256 is 1 (1792 + 1). A lost or swapped block
// of 256 bytes therefore shows in a comparison.
QByteArray patternBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

// Borrows the array's memory. A temporary, as in bytesOf("abc") within a call's arguments, lives
// until that call has returned; do not keep the pointer longer.
const unsigned char *bytesOf(const QByteArray &b) { return reinterpret_cast<const unsigned char *>(b.constData()); }

// The first USB interface of the printer class (7) that the kernel lists, as
// "<device>:<interface>", or "" when none is attached.
QString attachedUsbPrinter()
{
    const QDir devices(QStringLiteral("/sys/bus/usb/devices"));
    // The directory lists devices ("1-1") as well as interfaces ("1-1:1.0"). Devices have no
    // bInterfaceClass file, so the open fails and they are passed over.
    for (const QString &entry : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        QFile classFile(devices.filePath(entry + QStringLiteral("/bInterfaceClass")));
        if (classFile.open(QIODevice::ReadOnly) && classFile.readAll().trimmed() == "07")
            return entry;
    }
    return {};
}

// A virtual printer's dead connection must fail a call in about its time-out
// plus the library's margin, never hang: generous bound for a loaded machine.
constexpr int kNoHangMs = 15000;

} // namespace

// Lets the enum be a column type of a data table and be fetched with QFETCH. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(FakePrinter::Accept)

class tst_QxUsb : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every data row, and takes the rows of a test from
    // the slot of the same name with _data.
    void init();
    void cleanup();

    void openDevice_data();
    void openDevice();
    void deviceNumbers_data();
    void deviceNumbers();
    void tooLongDirectoryIsNoDevice();
    void handlesAreNewAfterClose();
    void deviceOpenOnlyOnce();
    void writeReachesPrinter_data();
    void writeReachesPrinter();
    void readGivesQueuedBytes_data();
    void readGivesQueuedBytes();
    void readWithNothingQueuedGivesZero();
    void readTimeoutReachesPrinter();
    void statusAndId();
    void specialCommand_data();
    void specialCommand();
    void unknownHandlesFail_data();
    void unknownHandlesFail();
    void deadPrinterFailsEveryCall_data();
    void deadPrinterFailsEveryCall();
    void differentHandlesRunInParallel();
    void oneHandleFromManyThreads();
    void closeDuringACallReturnsAtOnce_data();
    void closeDuringACallReturnsAtOnce();
    void noDevicesWithoutVirtualPrinters();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_QxUsb::init()
{
    // A new directory for each row is needed: FakePrinter leaves its socket file behind, and
    // binding usb0 a second time in the same directory would fail.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("VELTAR_VIRTUAL_USB", m_dir->path().toLocal8Bit());
}

void tst_QxUsb::cleanup()
{
    // Runs after a failed test too. The printers are locals of the test functions, so they are
    // gone before their directory is removed.
    qunsetenv("VELTAR_VIRTUAL_USB");
    m_dir.reset();
}

void tst_QxUsb::openDevice_data()
{
    QTest::addColumn<bool>("serve");
    QTest::addColumn<FakePrinter::Accept>("accept");
    QTest::addColumn<bool>("opens");

    QTest::newRow("accepted") << true << FakePrinter::Accept::Yes << true;
    QTest::newRow("busy") << true << FakePrinter::Accept::Busy << false;
    QTest::newRow("hangs up without answer") << true << FakePrinter::Accept::Hangup << false;
    QTest::newRow("never answers") << true << FakePrinter::Accept::Silent << false;
    // Nothing listens here, so the accept column is not used in this row.
    QTest::newRow("no printer") << false << FakePrinter::Accept::Yes << false;
}

void tst_QxUsb::openDevice()
{
    QFETCH(bool, serve);
    QFETCH(FakePrinter::Accept, accept);
    QFETCH(bool, opens);

    std::unique_ptr<FakePrinter> printer;
    if (serve) {
        printer = std::make_unique<FakePrinter>(m_dir->path(), 0);
        printer->accept = accept;
    }
    QElapsedTimer timer;
    timer.start();
    const int handle = OpenDeviceX(0);
    // With the silent printer nothing but the library's own time-out can end the open.
    QVERIFY(timer.elapsed() < kNoHangMs);
    QCOMPARE(handle > 0, opens);
    if (!opens)
        QCOMPARE(handle, -1);
    // After a failed open this passes -1, which must be refused with 0 and not be taken for a
    // device.
    QCOMPARE(CloseDevice(handle), opens ? 1 : 0);
}

void tst_QxUsb::deviceNumbers_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("opens");

    QTest::newRow("first") << 0 << true;
    QTest::newRow("last") << 7 << true;
    QTest::newRow("one past the last") << 8 << false;
    QTest::newRow("negative") << -1 << false;
}

void tst_QxUsb::deviceNumbers()
{
    QFETCH(int, number);
    QFETCH(bool, opens);

    // A printer even sits on the socket of an invalid number: it must not be reached.
    FakePrinter printer(m_dir->path(), number);
    const int handle = OpenDeviceX(number);
    QCOMPARE(handle > 0, opens);
    QCOMPARE(printer.connections(), opens ? 1 : 0);
    CloseDevice(handle);
}

void tst_QxUsb::tooLongDirectoryIsNoDevice()
{
    // 305 characters do not fit into the path of a Unix socket address. The open must fail, not go
    // to a shortened path.
    qputenv("VELTAR_VIRTUAL_USB", "/tmp/" + QByteArray(300, 'd'));
    QCOMPARE(OpenDeviceX(0), -1);
}

void tst_QxUsb::handlesAreNewAfterClose()
{
    FakePrinter first(m_dir->path(), 0);
    FakePrinter second(m_dir->path(), 1);
    const int a = OpenDeviceX(0);
    const int b = OpenDeviceX(1);
    QVERIFY(a > 0);
    QVERIFY(b > 0);
    QVERIFY(a != b);
    QCOMPARE(CloseDevice(a), 1);
    // The second close of the same handle finds nothing to close.
    QCOMPARE(CloseDevice(a), 0);
    const int c = OpenDeviceX(0);
    QVERIFY(c > 0);
    QVERIFY(c != a && c != b);
    // The old handle does not reach the reopened device.
    QCOMPARE(uWrite(a, 0, bytesOf("\x0A"), 1), -1);
    QCOMPARE(uWrite(c, 0, bytesOf("\x0A"), 1), 1);
    // One byte only: the write on the old handle left no trace at the printer.
    QCOMPARE(first.written(), QByteArray("\x0A"));
    CloseDevice(b);
    CloseDevice(c);
}

void tst_QxUsb::deviceOpenOnlyOnce()
{
    FakePrinter printer(m_dir->path(), 0);
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    // The printer's thread is still busy with the first client and cannot answer a second one, so
    // the refusal does not come from the printer.
    QCOMPARE(OpenDeviceX(0), -1);
    // The open device still works after the refused second open.
    QCOMPARE(GetPrinterInternalID(handle), 0x12345678);
    QCOMPARE(CloseDevice(handle), 1);
    // The close ends serve() at the printer, which then accepts again; the device must not stay
    // marked as open.
    const int again = OpenDeviceX(0);
    QVERIFY(again > 0);
    CloseDevice(again);
}

void tst_QxUsb::writeReachesPrinter_data()
{
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("line feed") << QByteArray("\x0A");
    QTest::newRow("status query") << QByteArray("\x1D\x61\xFF");
    QTest::newRow("download block") << patternBytes(1024);
    QTest::newRow("more than a socket buffer") << patternBytes(600000);
}

void tst_QxUsb::writeReachesPrinter()
{
    QFETCH(QByteArray, data);

    FakePrinter printer(m_dir->path(), 0);
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    QCOMPARE(uWrite(handle, 0, bytesOf(data), int(data.size())), int(data.size()));
    QCOMPARE(printer.written(), data);
    // An empty write succeeds with 0 and a null buffer fails with -1; the comparison below shows
    // that neither added a byte at the printer.
    QCOMPARE(uWrite(handle, 0, bytesOf(data), 0), 0);
    QCOMPARE(uWrite(handle, 0, nullptr, 5), -1);
    QCOMPARE(printer.written(), data);
    CloseDevice(handle);
}

void tst_QxUsb::readGivesQueuedBytes_data()
{
    QTest::addColumn<QByteArray>("queued");
    QTest::addColumn<int>("room");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");

    // The length is given because the data contains zero bytes, at which a plain literal would
    // end.
    QTest::newRow("status bytes") << QByteArray("\x12\x00\x00\x0F", 4) << 50000 << QByteArray("\x12\x00\x00\x0F", 4) << QByteArray();
    QTest::newRow("exactly the room") << QByteArray("AB") << 2 << QByteArray("AB") << QByteArray();
    QTest::newRow("more than the room") << QByteArray("ABCDEFGHI") << 4 << QByteArray("ABCD") << QByteArray("EFGH");
}

void tst_QxUsb::readGivesQueuedBytes()
{
    QFETCH(QByteArray, queued);
    QFETCH(int, room);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);

    FakePrinter printer(m_dir->path(), 0);
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    // The last argument is the read time-out. 50 ms keeps the second read short in the rows where
    // nothing is left to read.
    QCOMPARE(SetUSBTimeouts(handle, 5, 50), 1);
    printer.queueRead(queued);
    // One byte beyond the room stays untouched.
    QByteArray buffer(room + 1, '\x5A');
    auto *out = reinterpret_cast<unsigned char *>(buffer.data());
    QCOMPARE(uRead(handle, 1, out, room), int(first.size()));
    QCOMPARE(buffer.left(int(first.size())), first);
    QCOMPARE(buffer.at(room), '\x5A');
    QCOMPARE(uRead(handle, 1, out, room), int(second.size()));
    QCOMPARE(buffer.left(int(second.size())), second);
    CloseDevice(handle);
}

void tst_QxUsb::readWithNothingQueuedGivesZero()
{
    FakePrinter printer(m_dir->path(), 0);
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    QCOMPARE(SetUSBTimeouts(handle, 20, 300), 1);
    unsigned char buffer[16];
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(uRead(handle, 1, buffer, sizeof buffer), 0);
    // Asked for 300 ms; the slack of 50 ms allows for inexact timers, while a read that did not
    // wait at all still fails here.
    QVERIFY(timer.elapsed() >= 250);
    QVERIFY(timer.elapsed() < kNoHangMs);
    // Nothing went wrong: the next read brings what came meanwhile.
    printer.queueRead("OK");
    QCOMPARE(uRead(handle, 1, buffer, sizeof buffer), 2);
    CloseDevice(handle);
}

void tst_QxUsb::readTimeoutReachesPrinter()
{
    FakePrinter printer(m_dir->path(), 0);
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    unsigned char buffer[8];
    // Queued before the read, so the printer answers at once whatever time-out the request
    // carries; only the logged value counts in this test.
    printer.queueRead("A");
    QCOMPARE(uRead(handle, 1, buffer, sizeof buffer), 1);
    QCOMPARE(SetUSBTimeouts(handle, 20, 900), 1);
    printer.queueRead("B");
    QCOMPARE(uRead(handle, 1, buffer, sizeof buffer), 1);
    QCOMPARE(SetUSBTimeouts(handle, -3, -7), 1);
    printer.queueRead("C");
    QCOMPARE(uRead(handle, 1, buffer, sizeof buffer), 1);
    // Default after open, the console's value, negative taken as no wait.
    QCOMPARE(printer.readTimeouts(), (QList<quint32>{3000, 900, 0}));
    CloseDevice(handle);
}

void tst_QxUsb::statusAndId()
{
    FakePrinter printer(m_dir->path(), 0);
    printer.id = 0x04835740;
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    QCOMPARE(GetPrinterInternalID(handle), 0x04835740);

    unsigned char status[4] = {};
    // Starts at a value the call must replace, so a count that was left untouched is noticed.
    int count = -1;
    QVERIFY(GetSpecStatus(handle, status, 4, &count) != 0);
    QCOMPARE(count, 4);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(status), 4), QByteArray("\x12\x00\x00\x0F", 4));

    // A buffer shorter than four bytes is refused without asking the printer.
    const int requests = printer.requests();
    count = -1;
    QCOMPARE(GetSpecStatus(handle, status, 3, &count), 0);
    QCOMPARE(count, 0);
    QCOMPARE(printer.requests(), requests);

    // The printer refusing the status.
    printer.statusResult = 0;
    count = -1;
    QCOMPARE(GetSpecStatus(handle, status, 4, &count), 0);
    QCOMPARE(count, 0);
    // ... is no broken connection.
    printer.statusResult = 1;
    QVERIFY(GetSpecStatus(handle, status, 4, &count) != 0);
    CloseDevice(handle);
}

void tst_QxUsb::specialCommand_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("printerKnows");
    QTest::addColumn<int>("result");
    QTest::addColumn<QList<int>>("sent");

    QTest::newRow("reset") << 0xC0 << true << 1 << QList<int>{0xC0};
    QTest::newRow("clear error") << 0xC1 << true << 1 << QList<int>{0xC1};
    QTest::newRow("printer refuses") << 0xC1 << false << 0 << QList<int>{0xC1};
    QTest::newRow("unknown code") << 0x55 << true << 0 << QList<int>{};
    // The low byte of 0x1C0 is 0xC0: a code cut to one byte would reach the printer as the reset
    // of the first row.
    QTest::newRow("code beyond a byte") << 0x1C0 << true << 0 << QList<int>{};
}

void tst_QxUsb::specialCommand()
{
    QFETCH(int, code);
    QFETCH(bool, printerKnows);
    QFETCH(int, result);
    QFETCH(QList<int>, sent);

    FakePrinter printer(m_dir->path(), 0);
    printer.knowsSpecials = printerKnows;
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    // Only zero or non-zero is compared, so any non-zero value passes as success.
    QCOMPARE(SendSpecCommand(handle, code) != 0, result != 0);
    QCOMPARE(printer.specials(), sent);
    CloseDevice(handle);
}

void tst_QxUsb::unknownHandlesFail_data()
{
    QTest::addColumn<int>("handle");
    QTest::addColumn<bool>("closedOne");

    QTest::newRow("-1") << -1 << false;
    QTest::newRow("0") << 0 << false;
    QTest::newRow("never given") << 424242 << false;
    // The 0 is only a placeholder; the test puts in a handle that it has opened and closed.
    QTest::newRow("closed") << 0 << true;
}

void tst_QxUsb::unknownHandlesFail()
{
    QFETCH(int, handle);
    QFETCH(bool, closedOne);

    FakePrinter printer(m_dir->path(), 0);
    if (closedOne) {
        handle = OpenDeviceX(0);
        QVERIFY(handle > 0);
        QCOMPARE(CloseDevice(handle), 1);
    }
    // Taken after the optional open and close, so that only the calls below could change it. None
    // of them may reach the printer.
    const int requests = printer.requests();
    unsigned char buffer[8] = {};
    int count = 7;
    QCOMPARE(uWrite(handle, 0, bytesOf("\x0A"), 1), -1);
    QCOMPARE(uRead(handle, 1, buffer, sizeof buffer), -1);
    QCOMPARE(GetSpecStatus(handle, buffer, 4, &count), 0);
    QCOMPARE(count, 0);
    QCOMPARE(SendSpecCommand(handle, 0xC0), 0);
    QCOMPARE(GetPrinterInternalID(handle), 0);
    QCOMPARE(SetUSBTimeouts(handle, 20, 900), 0);
    QCOMPARE(CloseDevice(handle), 0);
    QCOMPARE(printer.requests(), requests);
}

void tst_QxUsb::deadPrinterFailsEveryCall_data()
{
    QTest::addColumn<QString>("how");

    QTest::newRow("printer stopped") << "stopped";
    QTest::newRow("printer stops answering") << "silent";
    QTest::newRow("reply longer than asked for") << "oversized";
}

void tst_QxUsb::deadPrinterFailsEveryCall()
{
    QFETCH(QString, how);

    // On the heap, so that the "stopped" row can destroy the printer while the device is still
    // open.
    auto printer = std::make_unique<FakePrinter>(m_dir->path(), 0);
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    QCOMPARE(SetUSBTimeouts(handle, 1, 100), 1);
    if (how == "stopped")
        printer.reset();
    else if (how == "silent")
        printer->reply = FakePrinter::Reply::Silent;
    else
        printer->reply = FakePrinter::Reply::Oversized;

    QElapsedTimer timer;
    timer.start();
    // One byte more than the read may fill: the oversized answer brings 24 bytes for a room of 8,
    // and the ninth byte must stay as it is.
    QByteArray buffer(9, '\x5A');
    auto *out = reinterpret_cast<unsigned char *>(buffer.data());
    QCOMPARE(uRead(handle, 1, out, 8), -1);
    QCOMPARE(buffer.at(8), '\x5A');
    QVERIFY2(timer.elapsed() < kNoHangMs, qPrintable(QString::number(timer.elapsed())));

    // The connection is gone: every later call fails at once.
    timer.restart();
    unsigned char status[4];
    int count = 7;
    QCOMPARE(uWrite(handle, 0, bytesOf("\x0A"), 1), -1);
    QCOMPARE(uRead(handle, 1, status, 4), -1);
    QCOMPARE(GetSpecStatus(handle, status, 4, &count), 0);
    QCOMPARE(count, 0);
    QCOMPARE(SendSpecCommand(handle, 0xC1), 0);
    QCOMPARE(GetPrinterInternalID(handle), 0);
    // One second for all five calls together: none of them may wait for the printer again.
    QVERIFY(timer.elapsed() < 1000);
    // The broken connection did not free the handle: closing it still succeeds.
    QCOMPARE(CloseDevice(handle), 1);
}

void tst_QxUsb::differentHandlesRunInParallel()
{
    FakePrinter slow(m_dir->path(), 0);
    FakePrinter quick(m_dir->path(), 1);
    const int a = OpenDeviceX(0);
    const int b = OpenDeviceX(1);
    QVERIFY(a > 0 && b > 0);
    // Far longer than the test needs, so that the pending read ends through release() and not
    // through its time-out.
    QCOMPARE(SetUSBTimeouts(a, 5, 10000), 1);
    slow.holdReads = true;
    slow.queueRead("late");
    auto pending = std::async(std::launch::async, [a] {
        unsigned char buffer[8];
        return uRead(a, 1, buffer, sizeof buffer);
    });
    // Makes sure the read has arrived at its printer; otherwise the calls on b might run before it
    // and prove nothing.
    QTRY_COMPARE(slow.readsWaiting(), 1);
    // The read on a is held by its printer; b is served meanwhile.
    unsigned char status[4];
    int count = 0;
    QVERIFY(GetSpecStatus(b, status, 4, &count) != 0);
    QCOMPARE(uWrite(b, 0, bytesOf("\x0A"), 1), 1);
    // The read on a is still pending after both calls on b have returned, so they did not wait for
    // it.
    QCOMPARE(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    slow.release();
    QCOMPARE(pending.get(), 4);
    CloseDevice(a);
    CloseDevice(b);
}

void tst_QxUsb::oneHandleFromManyThreads()
{
    // Requests of several threads on one handle must not interleave on the
    // connection: every thread gets its own answers.
    FakePrinter printer(m_dir->path(), 0);
    printer.id = 0x0BADCAFE;
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    // A read time-out of 0 lets the printer answer the 200 empty reads at once.
    QCOMPARE(SetUSBTimeouts(handle, 5, 0), 1);
    constexpr int kRounds = 200;
    // The threads only count their failures; the comparison is made on the test's thread after all
    // of them are joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            wrong += GetPrinterInternalID(handle) != 0x0BADCAFE;
    });
    threads.emplace_back([&] {
        unsigned char status[4];
        int count = 0;
        for (int i = 0; i < kRounds; ++i)
            wrong += !GetSpecStatus(handle, status, 4, &count) || status[3] != 0x0F;
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            wrong += uWrite(handle, 0, bytesOf("abc"), 3) != 3;
    });
    threads.emplace_back([&] {
        unsigned char buffer[64];
        for (int i = 0; i < kRounds; ++i)
            wrong += uRead(handle, 1, buffer, sizeof buffer) != 0;
    });
    for (auto &t : threads)
        t.join();
    QCOMPARE(wrong.load(), 0);
    // Only one thread writes, so the log must be exactly 200 times "abc", 600 bytes, with nothing
    // of the other requests mixed in.
    QCOMPARE(printer.written(), QByteArray("abc").repeated(kRounds));
    CloseDevice(handle);
}

void tst_QxUsb::closeDuringACallReturnsAtOnce_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("uRead waiting for data") << "read";
    QTest::newRow("GetSpecStatus waiting for the reply") << "status";
}

// A window closes the device while its worker waits in a call on the same
// handle: the close returns at once, the call gives up at once, and the
// device is no longer open in this process.
void tst_QxUsb::closeDuringACallReturnsAtOnce()
{
    QFETCH(QString, call);

    FakePrinter printer(m_dir->path(), 0);
    const int handle = OpenDeviceX(0);
    QVERIFY(handle > 0);
    // With 10 seconds for the read, a return within the second allowed below can only come from
    // the close.
    QCOMPARE(SetUSBTimeouts(handle, 5, 10000), 1);
    if (call == "read")
        printer.holdReads = true;
    else
        printer.reply = FakePrinter::Reply::Silent;
    const int requestsBefore = printer.requests();
    auto pending = std::async(std::launch::async, [handle, call] {
        unsigned char buffer[8];
        int count = 0;
        return call == "read" ? uRead(handle, 1, buffer, sizeof buffer) : GetSpecStatus(handle, buffer, 4, &count);
    });
    QTRY_COMPARE(printer.requests(), requestsBefore + 1); // the call waits for the printer

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(CloseDevice(handle), 1);
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(pending.wait_for(std::chrono::milliseconds(1000)), std::future_status::ready);
    // Each call reports the close with its usual failure value: -1 from uRead, 0 from
    // GetSpecStatus.
    QCOMPARE(pending.get(), call == "read" ? -1 : 0);
    // The handle is gone for every later call.
    QCOMPARE(CloseDevice(handle), 0);
    unsigned char status[4];
    int count = 0;
    QCOMPARE(GetSpecStatus(handle, status, 4, &count), 0);
    printer.release();
}

void tst_QxUsb::noDevicesWithoutVirtualPrinters()
{
    // With no virtual printers, the numbers go to libusb; with no printer
    // attached (or no USB at all in a container) every open gives -1.
    if (const QString printer = attachedUsbPrinter(); !printer.isEmpty())
        QSKIP(qPrintable(QStringLiteral("a USB printer is attached to this machine (%1)").arg(printer)));
    // Undoes what init() has set for every test, so that the opens below do not look for virtual
    // printers.
    qunsetenv("VELTAR_VIRTUAL_USB");
    for (int n = 0; n < 8; ++n)
        QCOMPARE(OpenDeviceX(n), -1);
    QCOMPARE(CloseDevice(-1), 0);
}

QTEST_MAIN(tst_QxUsb)
#include "tst_qxusb.moc"
