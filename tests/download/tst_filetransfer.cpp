// Sending a file in blocks: the block plan, the order of the port steps and
// every way of failing (a scripted port), and byte-exact transfers to the
// virtual printer over COM and USB through the printer link.

#include "download/FileTransfer.h"
#include "link/COMUnit.h"
#include "link/PrinterLink.h"
#include "support/TestSupport.h"
#include "support/UsbEndToEndCases.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace veltar;
using testsupport::ConfigDir;
using testsupport::SimPrinter;
using testsupport::randomBytes;
using testsupport::sha256;

namespace {

// Tests the block-wise file transfer at two levels. A scripted port and a recording progress sink
// check the block arithmetic, the exact sequence of port calls, and the outcome of each failing
// step or a cancel. The real link port then sends random data to a simulated printer, where size
// and SHA-256 must match the file. Further tests cover a stalled printer, the terminal settings
// and exclusive use of the port between blocks. Port kind, device index and time scale are globals
// that a test sets before it starts a transfer.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &data)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // A short write counts as a failure too; either way the caller gets an empty path instead of a
    // truncated file.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    // The QFile is destroyed on return, which flushes and closes it, so the data is complete on
    // disk before the transfer reads it.
    return path;
}

// A port that records what the transfer asks of it, as one word per call
// ("open", "close", "cts", "write:1024"), and fails where it is told to.
class ScriptedPort : public DownloadPort {
public:
    explicit ScriptedPort(int kind) : m_kind(kind) {}

    int kind() const override { return m_kind; }
    bool open() override
    {
        calls << QStringLiteral("open");
        // The counter is raised before the compare, so the first call is number 1 and a setting of
        // 0 can never match. With failOpenAt = 3 the first two opens succeed and the third fails.
        m_open = ++opens != failOpenAt;
        return m_open;
    }
    void close() override
    {
        calls << QStringLiteral("close");
        m_open = false;
    }
    bool clearToSend() override
    {
        calls << QStringLiteral("cts");
        // Answers without looking at m_open, because the transfer makes this test while the port
        // is closed.
        return ++ctsTests != ctsOffAt;
    }
    bool write(const std::uint8_t *, int count) override
    {
        calls << QStringLiteral("write:%1").arg(count);
        // A write on a closed port fails without being counted, as && stops at m_open; the call is
        // still recorded above.
        return m_open && ++writes != failWriteAt;
    }
    bool isOpen() const { return m_open; }

    QStringList calls;
    int opens = 0;
    int ctsTests = 0;
    int writes = 0;
    int failOpenAt = 0; // the n-th call fails (1-based); 0: never
    int ctsOffAt = 0;
    int failWriteAt = 0;

private:
    int m_kind;
    bool m_open = false;
};

class RecordingProgress : public DownloadProgress {
public:
    void blockSent(const BlockPlan &plan, qint64 index, qint64 bytesSent) override
    {
        positions << plan.barPosition(index);
        sent << bytesSent;
        // Runs inside the transfer, between two blocks, and after the lists are updated. Tests use
        // this to cancel or to stall the printer at an exact block.
        if (onBlock)
            onBlock(index);
    }
    QList<qint64> positions;
    QList<qint64> sent;
    std::function<void(qint64)> onBlock;
};

} // namespace

class tst_FileTransfer : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The time scale is global and one test lowers it to 0.01. Setting it here and in
        // cleanup() keeps a test that returns early on a failed check from changing the timeouts
        // of the next.
        setTimeScale(1.0);
        QVERIFY(m_dir.isValid());
    }
    void cleanup() { setTimeScale(1.0); }

    void blockPlan_data();
    void blockPlan();
    void portSteps_data();
    void portSteps();
    void failures_data();
    void failures();
    void missingFileOpensNoPort();
    void cancelStopsBeforeTheNextBlock();
    void byteExactAtThePrinter_data();
    void byteExactAtThePrinter();
    void largeFileOverComStaysByteExact();
    void printerThatStopsReadingFailsWithinTheWriteTimeout();
    void serialCloseDoesNotHangUp();
    void otherProgramsStayOutBetweenBlocks();

private:
    // One folder serves all tests of the run and is deleted with this object; the data rows of a
    // test overwrite the same file name.
    QTemporaryDir m_dir;
};

void tst_FileTransfer::blockPlan_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<int>>("lengths");
    QTest::addColumn<QList<qint64>>("positions"); // the progress bar after each block

    // Even an empty file has one block, of 0 bytes. The count is size / 1024 + 1, so a size that
    // is an exact multiple of 1024 ends with an empty piece.
    QTest::newRow("empty") << qint64(0) << QList<int>{0} << QList<qint64>{0};
    QTest::newRow("1") << qint64(1) << QList<int>{1} << QList<qint64>{1};
    QTest::newRow("1023") << qint64(1023) << QList<int>{1023} << QList<qint64>{1023};
    QTest::newRow("1024") << qint64(1024) << QList<int>{1024, 0} << QList<qint64>{0, 0};
    QTest::newRow("1025") << qint64(1025) << QList<int>{1024, 1} << QList<qint64>{0, 1};
    QTest::newRow("2048") << qint64(2048) << QList<int>{1024, 1024, 0} << QList<qint64>{0, 1024, 1024};
    // A full block k moves the bar to k * 1024, and the last piece adds its own length to the
    // position before it: 0, 1024, then 1024 + 452 = 1476. With more than one block the bar
    // therefore ends 1024 below the file size.
    QTest::newRow("2500") << qint64(2500) << QList<int>{1024, 1024, 452} << QList<qint64>{0, 1024, 1476};
}

void tst_FileTransfer::blockPlan()
{
    QFETCH(qint64, size);
    QFETCH(QList<int>, lengths);
    QFETCH(QList<qint64>, positions);

    const BlockPlan plan{size};
    QCOMPARE(plan.blockCount(), qint64(lengths.size()));
    QList<int> gotLengths;
    QList<qint64> gotPositions;
    // Asks for each index below blockCount(), the empty last piece included, and collects the
    // results so that one compare shows the whole plan.
    for (qint64 k = 0; k < plan.blockCount(); ++k) {
        gotLengths << plan.length(k);
        gotPositions << plan.barPosition(k);
    }
    QCOMPARE(gotLengths, lengths);
    QCOMPARE(gotPositions, positions);
}

void tst_FileTransfer::portSteps_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("calls");

    // COM: every block, the last piece of 0 bytes included, after a close,
    // a clear-to-send test on the closed port and a new open.
    QTest::newRow("COM 2048") << int(PortCom) << qint64(2048)
                              << "open close cts open write:1024 close cts open write:1024 close cts open write:0 close";
    QTest::newRow("COM empty") << int(PortCom) << qint64(0) << "open close cts open write:0 close";
    // USB and LPT keep one open port for the whole file, without the clear-to-send test.
    QTest::newRow("USB 2500") << int(PortUsb) << qint64(2500) << "open write:1024 write:1024 write:452 close";
    QTest::newRow("LPT 1023") << int(PortLpt) << qint64(1023) << "open write:1023 close";
}

void tst_FileTransfer::portSteps()
{
    QFETCH(int, kind);
    QFETCH(qint64, size);
    QFETCH(QString, calls);

    const QString path = writeFile(m_dir, QStringLiteral("steps.bin"), randomBytes(size, 1));
    ScriptedPort port(kind);
    RecordingProgress progress;
    const DownloadResult result = SendFileToPrinter(path, port, &progress, nullptr);

    QVERIFY(result.ok);
    QCOMPARE(result.failedAt, DownloadStep::None);
    QCOMPARE(result.text.en, QStringLiteral("Download Success!"));
    QCOMPARE(result.text.cn, QStringLiteral("下载成功！"));
    QCOMPARE(result.bytesSent, size);
    QCOMPARE(port.calls.join(QLatin1Char(' ')), calls);
    // Progress is reported once per block, also for the empty last piece: 3 reports for 2048
    // bytes.
    QCOMPARE(progress.sent.size(), int(BlockPlan{size}.blockCount()));
}

void tst_FileTransfer::failures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("failOpenAt");
    QTest::addColumn<int>("ctsOffAt");
    QTest::addColumn<int>("failWriteAt");
    QTest::addColumn<int>("step");
    QTest::addColumn<qint64>("bytesSent");

    // 2500 bytes: blocks of 1024, 1024 and 452.
    QTest::newRow("COM, port does not open") << int(PortCom) << 1 << 0 << 0 << int(DownloadStep::OpenPort) << qint64(0);
    QTest::newRow("COM, CTS off at the first block")
        << int(PortCom) << 0 << 1 << 0 << int(DownloadStep::ClearToSend) << qint64(0);
    // The test runs once per block, so the third one belongs to the 452-byte piece, when 2 * 1024
    // = 2048 bytes have gone out.
    QTest::newRow("COM, CTS off at the last piece")
        << int(PortCom) << 0 << 3 << 0 << int(DownloadStep::ClearToSend) << qint64(2048);
    // Open 1 is the initial one, open 2 precedes the first block and open 3 the second, so exactly
    // one block was sent.
    QTest::newRow("COM, reopen fails") << int(PortCom) << 3 << 0 << 0 << int(DownloadStep::OpenPort) << qint64(1024);
    QTest::newRow("COM, second write short") << int(PortCom) << 0 << 0 << 2 << int(DownloadStep::Write) << qint64(1024);
    QTest::newRow("USB, last write short") << int(PortUsb) << 0 << 0 << 3 << int(DownloadStep::Write) << qint64(2048);
}

void tst_FileTransfer::failures()
{
    QFETCH(int, kind);
    QFETCH(int, failOpenAt);
    QFETCH(int, ctsOffAt);
    QFETCH(int, failWriteAt);
    QFETCH(int, step);
    QFETCH(qint64, bytesSent);

    const QString path = writeFile(m_dir, QStringLiteral("fail.bin"), randomBytes(2500, 2));
    ScriptedPort port(kind);
    port.failOpenAt = failOpenAt;
    port.ctsOffAt = ctsOffAt;
    port.failWriteAt = failWriteAt;
    const DownloadResult result = SendFileToPrinter(path, port, nullptr, nullptr);

    QVERIFY(!result.ok);
    QCOMPARE(int(result.failedAt), step);
    QCOMPARE(result.bytesSent, bytesSent);
    QCOMPARE(result.text.en, QStringLiteral("Download failure!"));
    // Holds for a failed open as well: close() is called even when the port never opened.
    QCOMPARE(result.text.cn, QStringLiteral("下载失败！"));
    // Nothing is retried, and the port is left closed.
    QCOMPARE(port.calls.last(), QStringLiteral("close"));
    QVERIFY(!port.isOpen());
    // One write per full block that went out, plus the failing one if the write itself failed. For
    // "second write short" that is 1024 / 1024 + 1 = 2; a retry would make it 3.
    QCOMPARE(port.calls.filter(QStringLiteral("write")).size(), int(bytesSent / 1024) + (step == int(DownloadStep::Write)));
}

void tst_FileTransfer::missingFileOpensNoPort()
{
    ScriptedPort port(PortCom);
    const DownloadResult result = SendFileToPrinter(m_dir.filePath(QStringLiteral("gone.JK")), port, nullptr, nullptr);
    QCOMPARE(result.failedAt, DownloadStep::OpenFile);
    // The file is opened before the port is touched, so a missing file leaves no trace at the
    // printer.
    QVERIFY(port.calls.isEmpty());
    QVERIFY(!ReadableFileSize(m_dir.filePath(QStringLiteral("gone.JK"))));
    QVERIFY(!ReadableFileSize(m_dir.path())); // a folder is not a file
    QCOMPARE(ReadableFileSize(writeFile(m_dir, QStringLiteral("five.JK"), "12345")), std::optional<qint64>(5));
}

void tst_FileTransfer::cancelStopsBeforeTheNextBlock()
{
    const QString path = writeFile(m_dir, QStringLiteral("cancel.bin"), randomBytes(4096, 3));
    ScriptedPort port(PortUsb);
    Waker cancel;
    RecordingProgress progress;
    progress.onBlock = [&](qint64 index) {
        // Wakes the cancel object from within the report for the first block. That block is
        // already counted, so 1024 bytes stand as sent, and the transfer stops before it writes
        // the second.
        if (index == 0)
            cancel.wake();
    };
    const DownloadResult result = SendFileToPrinter(path, port, &progress, &cancel);
    QCOMPARE(result.failedAt, DownloadStep::Cancelled);
    QCOMPARE(result.bytesSent, qint64(1024));
    QCOMPARE(port.calls.join(QLatin1Char(' ')), QStringLiteral("open write:1024 close"));
}

// The sizes are the rows shared with the libusb backend's test.
void tst_FileTransfer::byteExactAtThePrinter_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<int>>("writes");
    for (int kind : {int(PortCom), int(PortUsb)}) {
        for (const testsupport::usbcases::DownloadCase &c : testsupport::usbcases::DownloadCases)
            QTest::addRow("%s %s", kind == PortCom ? "COM" : "USB", c.name) << kind << c.size << c.writes;
    }
}

void tst_FileTransfer::byteExactAtThePrinter()
{
    QFETCH(int, kind);
    QFETCH(qint64, size);
    QFETCH(QList<int>, writes);

    ConfigDir config;
    SimPrinter sim;
    if (kind == PortUsb) {
        sim.startUsb(1);
        USBInfor.DeviceIndex = 0;
    }
    PortKind = kind;
    // The seed follows from the size, so every run sends the same bytes and each size has its own
    // content.
    const QByteArray data = randomBytes(size, quint32(size) + 7);
    const QString path = writeFile(m_dir, QStringLiteral("file.DAT"), data);
    // Starts the simulator's download record afresh, so the size and digest checked below cover
    // this file alone.
    sim.printer().clearDownload();
    // Each USB write reaches the virtual printer as one piece.
    std::mutex mutex;
    QList<int> pieces;
    sim.printer().setObserver([&](const sim::Event &event) {
        if (event.kind == sim::Event::Received && event.line == sim::Line::Usb) {
            // The same lock guards the list here and in the check at the end, since the observer
            // may be called from another thread than the test's.
            std::lock_guard lock(mutex);
            pieces << int(event.bytes.size());
        }
    });
    // Declared after the mutex and the list, so it runs before they are destroyed. The observer is
    // thus removed before its captured references dangle, also when a failed check returns early.
    const auto noObserver = qScopeGuard([&] { sim.printer().setObserver({}); });

    LinkDownloadPort port;
    RecordingProgress progress;
    const DownloadResult result = SendFileToPrinter(path, port, &progress, nullptr);
    QVERIFY(result.ok);
    QCOMPARE(progress.sent.last(), size);

    const sim::Line line = kind == PortCom ? sim::Line::Serial : sim::Line::Usb;
    // A finished transfer means the bytes were handed to the port, not that the printer has read
    // them, so the checks wait for the full count first.
    QVERIFY(sim.printer().waitForReceived(line, std::size_t(size), 5000));
    QCOMPARE(sim.printer().downloadSize(), std::size_t(size));
    QCOMPARE(sim.printer().downloadSha256(), sha256(data));
    // Nothing but the file reached the printer, and the port is free again.
    QCOMPARE(sim.printer().received(line).size(), std::size_t(size));
    // Only USB events were collected, so the write boundaries can be compared for USB alone.
    if (kind == PortUsb) {
        std::lock_guard lock(mutex);
        QCOMPARE(pieces, writes);
    }
    QCOMPARE(kind == PortCom ? ComInfor.Handle : USBInfor.Handle, -1);
    // Opening again shows that the transfer really released the port and did not merely reset the
    // handle variable.
    QVERIFY(OpenPrinterPort());
    ClosePrinterPort();
}

void tst_FileTransfer::largeFileOverComStaysByteExact()
{
    ConfigDir config;
    SimPrinter sim;
    PortKind = PortCom;
    const QByteArray data = randomBytes(1 << 20, 11);
    const QString path = writeFile(m_dir, QStringLiteral("large.JK"), data);
    sim.printer().clearDownload();

    QElapsedTimer timer;
    timer.start();
    LinkDownloadPort port;
    const DownloadResult result = SendFileToPrinter(path, port, nullptr, nullptr);
    QVERIFY(result.ok);
    // The wait is generous because the 1 MiB may still be on its way when the transfer returns.
    QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, std::size_t(data.size()), 20000));
    qInfo("1 MiB over COM (1024 close/test/reopen cycles, unpaced): %lld ms", timer.elapsed());
    QCOMPARE(sim.printer().downloadSha256(), sha256(data));
}

void tst_FileTransfer::printerThatStopsReadingFailsWithinTheWriteTimeout()
{
    ConfigDir config;
    SimPrinter sim;
    PortKind = PortCom;
    // A block's write may take 200 ms per byte + 3000 ms: 207.8 s, here 2.08 s.
    setTimeScale(0.01);
    // 1 MiB makes 1025 blocks. The stall begins after the ninth, so about 1016 are left and the
    // transfer cannot finish on what was already accepted.
    const QByteArray data = randomBytes(1 << 20, 5);
    const QString path = writeFile(m_dir, QStringLiteral("stops.JK"), data);

    LinkDownloadPort port;
    QElapsedTimer sinceStop;
    RecordingProgress progress;
    progress.onBlock = [&](qint64 index) {
        if (index == 8) { // the printer stops taking bytes after about 8 KiB
            sim::Faults f;
            f.holdCts = true;
            sim.printer().setFaults(f);
            sinceStop.start();
        }
    };
    const DownloadResult result = SendFileToPrinter(path, port, &progress, nullptr);
    QCOMPARE(result.failedAt, DownloadStep::Write);
    // The limit is the scaled write timeout, (1024 * 200 + 3000) ms * 0.01 = 2078 ms, plus 3 s of
    // slack for a slow machine.
    QVERIFY2(sinceStop.elapsed() < 2080 + 3000, qPrintable(QString::number(sinceStop.elapsed())));
    QVERIFY(result.bytesSent < data.size());
    QCOMPARE(ComInfor.Handle, -1);
    // The port is released: the next open gets it at once.
    const int handle = OpenComPort(ComInfor.PortName, ComInfor.BaudRate, ComInfor.DataBits, ComInfor.StopBits,
                                   ComInfor.FlowControl, ComInfor.Parity, WriteProfile::Operations);
    // Descriptors 0 to 2 are normally the standard streams, so a port that opened gets 3 or
    // higher.
    QVERIFY(handle >= 3);
    // This handle came straight from OpenComPort and is not the one in ComInfor, so the test has
    // to close it itself.
    CloseHandleOfKind(PortCom, handle);
}

void tst_FileTransfer::serialCloseDoesNotHangUp()
{
    ConfigDir config;
    SimPrinter sim;
    const int handle = OpenComPort(QStringLiteral("COM1"), 115200, 8, 1, QStringLiteral("DTR/DSR"),
                                   QStringLiteral("None"), WriteProfile::Operations);
    QVERIFY(handle >= 3);
    termios t{};
    QCOMPARE(::tcgetattr(handle, &t), 0);
    // With HUPCL set, the terminal driver lowers the modem control lines at the last close. The
    // serial transfer closes the port before every block, so each block would bring such a
    // hang-up.
    QCOMPARE(t.c_cflag & HUPCL, tcflag_t(0));
    CloseHandleOfKind(PortCom, handle);
}

// Between two blocks (port closed, clear-to-send test, reopen) another
// program that opens COM1 is told it is busy, and nothing of it reaches the
// printer inside the firmware.
void tst_FileTransfer::otherProgramsStayOutBetweenBlocks()
{
    class IntrudedPort : public LinkDownloadPort {
    public:
        bool clearToSend() override
        {
            // Tried before the real test, at the moment when the transfer has closed its port and
            // not yet opened it again.
            intruders << testsupport::OpenCom1AsAnotherProgram();
            return LinkDownloadPort::clearToSend();
        }
        QList<int> intruders;
    };

    ConfigDir config;
    SimPrinter sim;
    PortKind = PortCom;
    const QByteArray data = randomBytes(3 * 1024 + 100, 31);
    const QString path = writeFile(m_dir, QStringLiteral("fw.bin"), data);
    sim.printer().clearDownload();

    IntrudedPort port;
    const DownloadResult result = SendFileToPrinter(path, port, nullptr, nullptr);
    QVERIFY(result.ok);
    // 3 * 1024 + 100 bytes make four blocks and so four attempts; 0 means that the other program
    // did not get the port.
    QCOMPARE(port.intruders, QList<int>({0, 0, 0, 0}));
    QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, std::size_t(data.size()), 5000));
    // The raw count would expose any extra byte from another program.
    QCOMPARE(sim.printer().received(sim::Line::Serial).size(), std::size_t(data.size()));
    QCOMPARE(sim.printer().downloadSha256(), sha256(data));
    // Given back after the last block.
    QCOMPARE(testsupport::OpenCom1AsAnotherProgram(), 1);
}

// No widgets are involved here, so a core application without a display connection is enough.
QTEST_GUILESS_MAIN(tst_FileTransfer)
#include "tst_filetransfer.moc"
