// What a script sees of the receipts: the PNG and JSON files of --paper-out,
// the control commands receipt, take and roll, and a folder that cannot be
// written said as such.

#include "sim/ControlCommand.h"
#include "sim/EscPosInterpreter.h"
#include "sim/TcpFrontEnd.h"
#include "sim/VirtualPrinter.h"

#include "support/TestSupport.h"

#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Writes bytes on the virtual printer's serial line as a host does.
bool sendSerial(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(qPrintable(path), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Raw mode again: with output processing on, the line feed in the receipt could arrive as two
    // bytes and spoil the count of 14.
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    // One write has to take everything; a partial one is reported as a failure and not continued,
    // which suits the few bytes sent here.
    const bool ok = ::write(fd, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    ::tcdrain(fd);
    ::close(fd);
    return ok;
}

// Ten characters and the literal's closing zero make 11 bytes, the cut adds 3, so 14 in all. ESC Z
// is in it to be skipped as unknown. Lengths are given because both parts contain a zero byte.
const QByteArray receipt = QByteArray("\x1b@Hello\n\x1bZ", 11) + QByteArray("\x1dV\x00", 3);

// The number is padded to six digits: 1 gives receipt-000001.json. A file that is missing or not
// yet complete gives an empty object, so callers can simply poll.
QJsonObject sidecar(const QString &dir, int number)
{
    QFile f(QStringLiteral("%1/receipt-%2.json").arg(dir).arg(number, 6, 10, QLatin1Char('0')));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Returns only the text of the answer, so the tests recognise a refusal by its "error:" at the
// start.
QString command(sim::VirtualPrinter &printer, const QString &line)
{
    const sim::ControlResult r = sim::applyControlCommand(printer, line.toStdString());
    return QString::fromStdString(r.text);
}

} // namespace

// Each function that prints makes its own printer, so numbering starts at 1 every time and no
// function depends on another.
class tst_Receipts : public QObject {
    Q_OBJECT

private slots:
    void filesForScripts();
    void unwritableFolderIsSaid();
    void controlCommands();
    void tcpAddress_data();
    void tcpAddress();
};

void tst_Receipts::filesForScripts()
{
    testsupport::SimPrinter sim;
    QTemporaryDir dir;
    sim.printer().setPaperOutDir(dir.path().toStdString());
    QVERIFY(sendSerial(sim.serialPath(), receipt));
    QVERIFY(sim.printer().waitForReceipt(1, 5000));
    const QImage png(dir.filePath(QStringLiteral("receipt-000001.png")));
    QCOMPARE(png.width(), 640);
    // The PNG stores dots per metre; times 0.0254 gives dots per inch. 203 dpi is about 7992 dots
    // per metre, hence the rounding.
    QCOMPARE(qRound(png.dotsPerMeterX() * 0.0254), 203);
    QJsonObject json;
    // Polled, as the receipt may be reported before its description is on disk. The assignment
    // keeps the last object read for the checks that follow.
    QTRY_VERIFY((json = sidecar(dir.path(), 1)).contains(QStringLiteral("fate")));
    QCOMPARE(json[QStringLiteral("receipt")].toInt(), 1);
    QCOMPARE(json[QStringLiteral("line")].toString(), QStringLiteral("serial"));
    QCOMPARE(json[QStringLiteral("bytes")].toInt(), receipt.size());
    QCOMPARE(json[QStringLiteral("end")].toString(), QStringLiteral("cut"));
    QCOMPARE(json[QStringLiteral("fate")].toString(), QStringLiteral("presented"));
    QCOMPARE(json[QStringLiteral("height_dots")].toInt(), png.height());
    QVERIFY(QDateTime::fromString(json[QStringLiteral("time")].toString(), Qt::ISODateWithMs).isValid());
    const QJsonArray commands = json[QStringLiteral("commands")].toArray();
    QCOMPARE(commands.first().toObject()[QStringLiteral("name")].toString(), QStringLiteral("ESC @"));
    QCOMPARE(json[QStringLiteral("skipped_count")].toInt(), 1); // ESC Z
    QVERIFY(json[QStringLiteral("skipped")].toArray().first().toString().contains(QStringLiteral("ESC Z")));
    // The customer takes it: the sidecar says so.
    QTRY_VERIFY_WITH_TIMEOUT((sim.printer().status()[2] & 0x0F) == 0x03 || (sim.printer().status()[2] & 0x0F) == 0x04, 5000);
    // Taken only after the wait above: as long as nothing is in the presenter there is nothing to
    // take.
    QVERIFY(sim.printer().takeReceipt());
    QTRY_COMPARE(sidecar(dir.path(), 1)[QStringLiteral("fate")].toString(), QStringLiteral("taken"));
}

void tst_Receipts::unwritableFolderIsSaid()
{
    testsupport::SimPrinter sim;
    QTemporaryDir dir;
    // The folder is never created. That makes writing fail for root as well, whom permission bits
    // would not stop.
    sim.printer().setPaperOutDir(dir.filePath(QStringLiteral("missing")).toStdString());
    QStringList heard;
    // Guards heard, which the observer fills while this function polls it.
    QMutex mutex;
    sim.printer().setObserver([&](const sim::Event &e) {
        QMutexLocker lock(&mutex);
        if (e.kind == sim::Event::Command)
            heard << QString::fromStdString(e.text);
    });
    QVERIFY(sendSerial(sim.serialPath(), receipt));
    QVERIFY(sim.printer().waitForReceipt(1, 5000));
    QTRY_VERIFY(!sim.printer().paperOutError().empty());
    QVERIFY(QString::fromStdString(sim.printer().paperOutError()).contains(QStringLiteral("receipt-000001.png")));
    QTRY_VERIFY([&] {
        // Locked anew for each try and released in between, so the observer can add its lines.
        // Exactly one entry is expected: the failure is said once, not repeated.
        QMutexLocker lock(&mutex);
        return heard.filter(QStringLiteral("receipt not written")).size() == 1;
    }());
    // The command the paper does not show is in the log as well.
    QMutexLocker lock(&mutex);
    QCOMPARE(heard.filter(QStringLiteral("receipt 1 skipped: 1B 5A ESC Z: unknown command")).size(), 1);
    // Released before the observer is removed, so a call still waiting for the mutex can finish.
    lock.unlock();
    // The observer refers to heard and mutex, which are destroyed before sim, so it must be gone
    // by the end of the function.
    sim.printer().setObserver({});
}

void tst_Receipts::controlCommands()
{
    testsupport::SimPrinter sim;
    sim::VirtualPrinter &p = sim.printer();
    QCOMPARE(command(p, QStringLiteral("receipt")), QStringLiteral("receipt none"));
    QCOMPARE(command(p, QStringLiteral("take")), QStringLiteral("error: no receipt in the presenter"));
    QVERIFY(sendSerial(sim.serialPath(), receipt));
    // Waits for receipt 1 for up to 5000 ms. Only the start is compared, because the height after
    // "640x" is not fixed here.
    QVERIFY(command(p, QStringLiteral("receipt wait 1 5000"))
                .startsWith(QStringLiteral("receipt 1 cut 14 bytes serial 640x")));
    QCOMPARE(command(p, QStringLiteral("receipt wait 2 100")), QStringLiteral("error: no receipt 2 within 100 ms"));
    // In turn: no number, number zero, not a number, a wait of 70000 ms, and the word "wait" left
    // out. All get the same usage error.
    for (const char *bad : {"receipt wait", "receipt wait 0", "receipt wait x", "receipt wait 1 70000", "receipt 1"})
        QVERIFY2(command(p, QLatin1String(bad)).startsWith(QStringLiteral("error: receipt takes")), bad);
    // Taken once it is presented (cutting takes half a second).
    QTRY_VERIFY_WITH_TIMEOUT((p.status()[2] & 0x0F) == 0x03 || (p.status()[2] & 0x0F) == 0x04, 5000);
    QCOMPARE(command(p, QStringLiteral("take")), QStringLiteral("taken"));
    QVERIFY(command(p, QStringLiteral("receipt")).endsWith(QStringLiteral("fate taken skipped 1")));
    QCOMPARE(command(p, QStringLiteral("take")), QStringLiteral("error: no receipt in the presenter"));

    QCOMPARE(command(p, QStringLiteral("roll")), QStringLiteral("roll endless"));
    // Bytes count from 1 and bits from 0 here, so this sets mask 0x04 in status()[0], the bit that
    // "roll 120" must clear.
    p.setStatusBit(1, 2, true);
    QCOMPARE(command(p, QStringLiteral("roll 120")), QStringLiteral("roll 120 mm"));
    QCOMPARE(int(p.status()[0] & 0x04), 0); // loading paper clears paper end
    QCOMPARE(command(p, QStringLiteral("roll")), QStringLiteral("roll 120 mm"));
    QCOMPARE(command(p, QStringLiteral("roll endless")), QStringLiteral("roll endless"));
    QCOMPARE(command(p, QStringLiteral("roll -3")), QStringLiteral("error: roll needs a length in mm or endless"));
    QCOMPARE(command(p, QStringLiteral("roll 5 6")), QStringLiteral("error: roll needs a length in mm or endless"));
}

void tst_Receipts::tcpAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::newRow("IPv4") << "127.0.0.1:9100" << true << "127.0.0.1" << 9100;
    // Brackets set the address apart from the port and are not part of the result. Port 0 is valid
    // and means any free one.
    QTest::newRow("IPv6 in brackets, any port") << "[::1]:0" << true << "::1" << 0;
    QTest::newRow("a name is not an address") << "localhost:9100" << false << QString() << 0;
    QTest::newRow("no port") << "127.0.0.1" << false << QString() << 0;
    // One more than 65535, the largest port number.
    QTest::newRow("port too large") << "127.0.0.1:65536" << false << QString() << 0;
    QTest::newRow("negative port") << "127.0.0.1:-1" << false << QString() << 0;
    QTest::newRow("no address") << ":9100" << false << QString() << 0;
    // Refused as ambiguous: the whole text is itself a valid IPv6 address, so the last group need
    // not be a port.
    QTest::newRow("IPv6 without brackets") << "::1:9100" << false << QString() << 0;
    QTest::newRow("trailing text") << "127.0.0.1:9100x" << false << QString() << 0;
}

void tst_Receipts::tcpAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, address);
    QFETCH(int, port);
    std::string a;
    int p = -1;
    QCOMPARE(sim::parseHostPort(text.toStdString(), a, p), ok);
    // After a refusal only the return value is checked; the outputs are not compared.
    if (ok) {
        QCOMPARE(QString::fromStdString(a), address);
        QCOMPARE(p, port);
    }
}

QTEST_GUILESS_MAIN(tst_Receipts)
#include "tst_receipts.moc"
