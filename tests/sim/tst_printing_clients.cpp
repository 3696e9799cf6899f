// The virtual printer against clients and readers nobody here wrote: a
// receipt built by an ESC/POS encoder from the npm registry is sent over the
// pseudo-terminal, virtual USB and TCP; zbarimg reads its barcodes and QR
// code back from the PNG the printer wrote, tesseract its text; CUPS prints a
// text file and a raw ESC/POS file to the printer's TCP port through lp.

#include "QxUsbInt.h"
#include "sim/EscPosInterpreter.h"
#include "sim/VirtualPrinter.h"

#include "support/TestSupport.h"

#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Both macros must expand to string literals, because QStringLiteral accepts nothing else. The
// first folder holds the install script, the second is where receipt.cjs is run and full.bin is
// written.
const QString clientsSource = QStringLiteral(VELTAR_CLIENTS_SOURCE);
const QString clientsDir = QStringLiteral(VELTAR_CLIENTS_DIR);

// What the encoder's receipt carries (tests/sim/clients/receipt.cjs).
const QStringList receiptLines{QStringLiteral("KIOSK CAFE"), QStringLiteral("Order 4711"),
                               QStringLiteral("Coffee large 3.50"), QStringLiteral("TOTAL EUR 7.00"),
                               QStringLiteral("Thank you")};
// Compared without folding it first: these characters count as letters and have no upper case, so
// folded() would leave them as they are.
const QString receiptChinese = QStringLiteral("欢迎光临");
// Sorted, as decoded() gives them.
const QStringList receiptCodes{QStringLiteral("CODE-128:VELTAR-42"), QStringLiteral("EAN-13:4006381333931"),
                               QStringLiteral("QR-Code:https://example.com/veltar/4711")};

// A status of 0 is the only success. It stays -1 when the program could not be started or ran out
// of time, and is -2 when it crashed; in the first two cases err holds the reason instead of the
// program's own output.
struct Run {
    int status = -1;
    QString out;
    QString err;
};

// Blocks until the program ends or its time is up, and reports every failure through the returned
// Run, so callers check status and print err.
Run run(const QString &program, const QStringList &args, int timeoutMs = 60000)
{
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000)) {
        r.err = program + QStringLiteral(": ") + p.errorString();
        return r;
    }
    if (!p.waitForFinished(timeoutMs)) {
        // Killed and then waited for, so that the process is reaped before the QProcess object
        // goes out of scope.
        p.kill();
        p.waitForFinished(5000);
        r.err = program + QStringLiteral(": timed out");
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash gets a value of its own that
    // cannot pass for 0.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// What zbarimg finds in an image: "EAN-13:...", one per symbol, sorted.
QStringList decoded(const QString &png)
{
    // The exit status is not looked at: an image without symbols, or a failed run, gives an empty
    // list, which then differs from the codes a test expects.
    const Run r = run(QStringLiteral("zbarimg"), {QStringLiteral("-q"), png});
    QStringList symbols = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The order of the symbols depends on how the image is scanned; sorting makes the list
    // comparable with receiptCodes, which is written in sorted order.
    symbols.sort();
    return symbols;
}

// Letters and digits only, upper case: what OCR and the receipt have in common.
QString folded(const QString &text)
{
    // The full stop is kept as well, so prices stay distinct: "Coffee large 3.50" becomes
    // "COFFEELARGE3.50". Spaces and line ends vanish, so wrong spacing in the OCR output does no
    // harm.
    QString out;
    for (QChar c : text)
        if (c.isLetterOrNumber() || c == QLatin1Char('.'))
            out += c.toUpper();
    return out;
}

// The language names the trained data tesseract loads. A failed run gives an empty string, in
// which no expected line can be found, so the caller's check fails.
QString ocr(const QString &png, const QString &language)
{
    const Run r = run(QStringLiteral("tesseract"), {png, QStringLiteral("stdout"), QStringLiteral("-l"), language});
    return r.status == 0 ? r.out : QString();
}

bool sendAll(int fd, const QByteArray &data)
{
    // write() may take fewer bytes than offered, so the loop goes on from where the last call
    // stopped. An empty array counts as sent.
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + sent, std::size_t(data.size() - sent));
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Connects to the loopback address only. The caller owns the returned descriptor and has to close
// it; -1 means that nobody accepted the connection.
int connectTcp(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the printer closes the connection (or 10 s pass).
QByteArray readToEnd(int fd)
{
    // The time limit holds for each read, not for the whole reply. A timeout, an error and an
    // orderly close all end the loop alike, and whatever came before is returned.
    QByteArray all;
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        all.append(buf, n);
    return all;
}

// A port nobody listens on at this moment.
int freePort()
{
    // The address is zeroed, so port 0 is asked for and the system picks a free one; getsockname()
    // tells which. The socket is closed again so that the server started later can bind the port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and that order matters: initTestCase()
// loads the receipt, transports() leaves the PNG path that textReadBack() reads, and cups() sends
// the same full.bin again.
class tst_PrintingClients : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void transports_data();
    void transports();
    void textReadBack();
    void tcpStatusOnTheSameSocket();
    void cups();

private:
    // The encoder's bytes up to its cut (GS V 0); the line end it sends after
    // the cut feeds the next receipt's paper.
    std::size_t bytesToTheCut() const
    {
        // The length 3 is given because the command ends in a zero byte, which a plain C string
        // would lose. Adding 3 to the position of its first byte includes the command itself: a
        // cut found at offset 600 gives 603 bytes.
        return std::size_t(m_receipt.indexOf(QByteArray("\x1d\x56\x00", 3)) + 3);
    }

    // Sends the receipt on a line of a fresh printer and returns its PNG path.
    QString printOver(const QString &transport);

    // Filled once by initTestCase() and only read afterwards.
    QByteArray m_receipt;
    // Lives as long as the test object, so a PNG printed by one test function can still be read by
    // a later one.
    QTemporaryDir m_paper;
    // Set only when the tcp row of transports() has passed; empty tells the later tests that there
    // is nothing to compare with.
    QString m_tcpPng;
};

void tst_PrintingClients::initTestCase()
{
    // Checked before anything is installed, so a missing tool is named at once. A failure in
    // initTestCase() keeps the test functions from running.
    for (const char *tool : {"node", "npm", "zbarimg", "tesseract"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/deps").arg(QLatin1String(tool))));
    // Three minutes instead of the default one. This has to come before the node call, which runs
    // receipt.cjs from the folder prepared here.
    const Run install = run(clientsSource + QStringLiteral("/install-encoder"), {clientsDir}, 180000);
    QVERIFY2(install.status == 0, qPrintable(QStringLiteral("installing the encoder failed: ") + install.err));
    const QString out = clientsDir + QStringLiteral("/full.bin");
    const Run build = run(QStringLiteral("node"), {clientsDir + QStringLiteral("/receipt.cjs"), QStringLiteral("full"), out});
    QVERIFY2(build.status == 0, qPrintable(build.err));
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    m_receipt = f.readAll();
    // Catches an empty or badly shortened file here rather than as a puzzling print failure later.
    QVERIFY(m_receipt.size() > 500);
    QVERIFY(m_paper.isValid());
}

QString tst_PrintingClients::printOver(const QString &transport)
{
    // A new printer for each call starts counting receipts at 1, which both waitForReceipt(1, ...)
    // and the fixed file name at the end rely on. An empty return value stands for any failure.
    testsupport::SimPrinter sim;
    sim::VirtualPrinter &printer = sim.printer();
    // One folder for each transport, as every printer names its first file receipt-000001.png and
    // would otherwise overwrite the one before. It is set before any byte is sent.
    const QString dir = m_paper.path() + QLatin1Char('/') + transport;
    QDir().mkpath(dir);
    printer.setPaperOutDir(dir.toStdString());
    if (transport == QLatin1String("pty")) {
        const int fd = ::open(qPrintable(sim.serialPath()), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return {};
        // Raw mode keeps the terminal layer from altering the binary data, for instance from
        // turning a line feed into carriage return and line feed, which would change both the
        // image and the byte count.
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        const bool ok = sendAll(fd, m_receipt);
        ::tcdrain(fd);
        // The line stays open until the receipt is out; both ways on from here close it.
        if (!ok || !printer.waitForReceipt(1, 10000)) {
            ::close(fd);
            return {};
        }
        ::close(fd);
    } else if (transport == QLatin1String("usb")) {
        // The device has to be there before OpenDeviceX() looks for index 0.
        sim.startUsb(1);
        const int handle = OpenDeviceX(0);
        if (handle <= 0)
            return {};
        const int n = uWrite(handle, 0, reinterpret_cast<const unsigned char *>(m_receipt.constData()),
                             int(m_receipt.size()));
        CloseDevice(handle);
        // A short write counts as a failure. The handle is closed before this check, so no return
        // leaves it open.
        if (n != m_receipt.size() || !printer.waitForReceipt(1, 10000))
            return {};
    } else {
        // Port 0 lets the system choose, and the port to connect to is the returned one, so tests
        // running side by side do not collide.
        const int port = printer.startTcp("127.0.0.1", 0);
        const int fd = connectTcp(port);
        if (fd < 0)
            return {};
        const bool ok = sendAll(fd, m_receipt);
        ::shutdown(fd, SHUT_WR);
        // Only the sending side was shut down, which marks the end of the job. Reading on until
        // the printer closes keeps the socket open while it works through the data.
        readToEnd(fd);
        ::close(fd);
        if (!ok || !printer.waitForReceipt(1, 10000))
            return {};
    }
    const auto r = printer.lastReceipt();
    // The receipt counts only if it ended in the cut, holds exactly the bytes up to and including
    // it, and no command was skipped. The line end behind the cut must not be in the count.
    if (!r || r->end != sim::Receipt::End::Cut || r->byteCount != bytesToTheCut() ||
        !r->skipped.empty())
        return {};
    return dir + QStringLiteral("/receipt-000001.png");
}

void tst_PrintingClients::transports_data()
{
    QTest::addColumn<QString>("transport");
    QTest::newRow("tcp") << QStringLiteral("tcp"); // first: the others are compared with it
    QTest::newRow("pseudo-terminal") << QStringLiteral("pty");
    QTest::newRow("usb") << QStringLiteral("usb");
}

void tst_PrintingClients::transports()
{
    QFETCH(QString, transport);
    const QString png = printOver(transport);
    QVERIFY2(!png.isEmpty(), "the receipt did not arrive whole, cut and without skipped commands");
    QVERIFY(QFile::exists(png));
    // The description has the same base name: chopping the four characters of ".png" gives
    // receipt-000001.json.
    QVERIFY(QFile::exists(png.chopped(4) + QStringLiteral(".json")));
    QCOMPARE(decoded(png), receiptCodes);
    if (transport == QLatin1String("tcp")) {
        // Reached only when the checks above passed, since a failing QCOMPARE returns from the
        // function.
        m_tcpPng = png;
    } else {
        // The same bytes make the same paper whatever line they came by.
        QVERIFY(!m_tcpPng.isEmpty());
        // Compares the decoded images, not the files, so a difference in PNG metadata would not
        // matter.
        QCOMPARE(QImage(png), QImage(m_tcpPng));
    }
}

void tst_PrintingClients::textReadBack()
{
    QVERIFY2(!m_tcpPng.isEmpty(), "transports(tcp) did not print");
    // The whole page is read once and each line is looked for in it, so the order of the lines is
    // not checked.
    const QString english = folded(ocr(m_tcpPng, QStringLiteral("eng")));
    for (const QString &line : receiptLines)
        QVERIFY2(english.contains(folded(line)), qPrintable(QStringLiteral("\"%1\" not read in: %2").arg(line, english)));
    const QString chinese = folded(ocr(m_tcpPng, QStringLiteral("chi_sim")));
    QVERIFY2(chinese.contains(receiptChinese), qPrintable(QStringLiteral("not read in: ") + chinese));
}

void tst_PrintingClients::tcpStatusOnTheSameSocket()
{
    sim::VirtualPrinter printer;
    // Four arbitrary but distinct enough bytes that must come back unchanged as the answer to the
    // status request below.
    printer.setStatus({0x04, 0x00, 0x03, 0x00});
    const int port = printer.startTcp("127.0.0.1", 0);
    const int fd = connectTcp(port);
    QVERIFY(fd >= 0);
    QVERIFY(sendAll(fd, testsupport::bytes({0x1D, 0x61, 0xFF})));
    ::shutdown(fd, SHUT_WR);
    // The reply still arrives after the shutdown, because that closed the sending direction only.
    const QByteArray reply = readToEnd(fd);
    ::close(fd);
    QCOMPARE(reply, testsupport::bytes({0x04, 0x00, 0x03, 0x00}));
    // A second job on a new connection is served too.
    const int again = connectTcp(port);
    QVERIFY(again >= 0);
    QVERIFY(sendAll(again, testsupport::bytes({0x1D, 0x49, 0x99})));
    ::shutdown(again, SHUT_WR);
    // Seven letters and the zero byte that ends the literal, eight bytes in all: the terminator is
    // part of the expected answer.
    QCOMPARE(readToEnd(again), QByteArray("KRX-410", 8));
    ::close(again);
    // A dropped line answers nothing and closes the connection.
    sim::Faults dropped;
    dropped.lineDropped = true;
    printer.setFaults(dropped);
    const int refused = connectTcp(port);
    // The connection itself still succeeds with the fault set; the fault shows only in the missing
    // answer.
    QVERIFY(refused >= 0);
    ::send(refused, "\x1d\x61\xff", 3, MSG_NOSIGNAL); // the printer may have closed already
    QCOMPARE(readToEnd(refused), QByteArray());
    ::close(refused);
}

void tst_PrintingClients::cups()
{
    if (::geteuid() != 0)
        QSKIP("cupsd runs its backends as another user: this test runs as root (CI does)");
    for (const char *tool : {"cupsd", "lpadmin", "lp"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")}).isEmpty(),
                 qPrintable(QStringLiteral("%1 is missing: run scripts/deps").arg(QLatin1String(tool))));
    sim::VirtualPrinter printer;
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // A temporary folder is open to its owner alone. The backends run as another user, who needs
    // read and search permission to get in.
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString r = root.path();
    // These are the folders cups-files.conf names below; they are made before cupsd starts.
    for (const char *sub : {"spool", "tmp", "cache", "state", "log"})
        QVERIFY(QDir(r).mkpath(QLatin1String(sub)));
    const int printerPort = printer.startTcp("127.0.0.1", 0);
    // Unlike the printer's port, this one must be known beforehand, because it is written into the
    // configuration.
    const int cupsPort = freePort();
    const QString server = QStringLiteral("127.0.0.1:%1").arg(cupsPort);
    // True only if every byte was written, counted in UTF-8 and not in characters. The file is
    // closed on return, so cupsd and lp find it complete.
    auto write = [&](const QString &name, const QString &text) {
        QFile f(r + QLatin1Char('/') + name);
        return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) == text.toUtf8().size();
    };
    // Loopback only, no browsing, every operation allowed to the test.
    QVERIFY(write(QStringLiteral("cupsd.conf"),
                  QStringLiteral("Listen %1\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                 "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                                 "DefaultPolicy default\n")
                      .arg(server)));
    // Points spool, cache, state and logs into the temporary folder, so the run keeps apart from a
    // CUPS set up on the machine.
    QVERIFY(write(QStringLiteral("cups-files.conf"),
                  QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nTempDir %1/tmp\nCacheDir %1/cache\n"
                                 "StateDir %1/state\nErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                                 "PageLog %1/log/page_log\nSystemGroup root\n")
                      .arg(r)));
    QProcess cupsd;
    cupsd.setProcessChannelMode(QProcess::MergedChannels);
    // With -f cupsd stays in the foreground, so this QProcess is the server itself and terminate()
    // reaches it.
    cupsd.start(QStringLiteral("cupsd"), {QStringLiteral("-f"), QStringLiteral("-c"), r + QStringLiteral("/cupsd.conf"),
                                          QStringLiteral("-s"), r + QStringLiteral("/cups-files.conf")});
    QVERIFY(cupsd.waitForStarted(10000));
    // Runs on every way out, also when a failing QVERIFY returns early. It is declared after cupsd
    // and therefore runs before that object is destroyed.
    auto stopCupsd = qScopeGuard([&] {
        cupsd.terminate();
        if (!cupsd.waitForFinished(10000))
            cupsd.kill();
    });
    // Ready once it accepts connections.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        const int fd = connectTcp(cupsPort);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }(), 15000);
    // The -E after -p enables the queue and lets it accept jobs. The raw model passes data on
    // unfiltered, and the socket address leads to the virtual printer's port.
    const Run add = run(QStringLiteral("lpadmin"),
                        {QStringLiteral("-h"), server, QStringLiteral("-p"), QStringLiteral("kiosk"), QStringLiteral("-E"),
                         QStringLiteral("-v"), QStringLiteral("socket://127.0.0.1:%1").arg(printerPort),
                         QStringLiteral("-m"), QStringLiteral("raw")});
    QVERIFY2(add.status == 0, qPrintable(add.err));

    // A text file: its lines on paper, torn off when the job ends (no cut in it).
    const QString text = r + QStringLiteral("/note.txt");
    QVERIFY(write(QStringLiteral("note.txt"), QStringLiteral("PRINTED THROUGH CUPS\nSECOND LINE 42\n")));
    const Run lpText = run(QStringLiteral("lp"), {QStringLiteral("-h"), server, QStringLiteral("-d"), QStringLiteral("kiosk"), text});
    QVERIFY2(lpText.status == 0, qPrintable(lpText.err));
    // lp returns as soon as the job is queued, so the paper has to be waited for.
    QVERIFY2(printer.waitForReceipt(1, 30000), "the text file did not reach the paper");
    auto first = printer.lastReceipt();
    QCOMPARE(first->end, sim::Receipt::End::JobEnd);
    QCOMPARE(first->line, sim::Line::Network);
    // 21 bytes for the first line and 15 for the second, line ends included: the queue added
    // nothing and dropped nothing.
    QCOMPARE(first->byteCount, std::size_t(36));
    const QString textPng = root.filePath(QStringLiteral("note.png"));
    // No output folder is set on this printer, so the image is saved by hand for tesseract to
    // read.
    QVERIFY(first->image.save(textPng));
    const QString read = folded(ocr(textPng, QStringLiteral("eng")));
    QVERIFY2(read.contains(QStringLiteral("PRINTEDTHROUGHCUPS")) && read.contains(QStringLiteral("SECONDLINE42")),
             qPrintable(read));

    // The encoder's receipt as a raw file: its codes read back from the paper.
    const QString raw = clientsDir + QStringLiteral("/full.bin");
    const Run lpRaw = run(QStringLiteral("lp"), {QStringLiteral("-h"), server, QStringLiteral("-d"), QStringLiteral("kiosk"),
                                                 QStringLiteral("-o"), QStringLiteral("raw"), raw});
    QVERIFY2(lpRaw.status == 0, qPrintable(lpRaw.err));
    // The same printer goes on counting, so this job is receipt 2.
    QVERIFY2(printer.waitForReceipt(2, 30000), "the raw file did not reach the paper");
    const auto second = printer.lastReceipt();
    QCOMPARE(second->end, sim::Receipt::End::Cut);
    QCOMPARE(second->byteCount, bytesToTheCut());
    const QString rawPng = root.filePath(QStringLiteral("raw.png"));
    QVERIFY(second->image.save(rawPng));
    QCOMPARE(decoded(rawPng), receiptCodes);
}

// A core application is enough for QProcess and the retry macros, and QImage needs no display.
QTEST_GUILESS_MAIN(tst_PrintingClients)
#include "tst_printing_clients.moc"
