// veltar send as a process against the virtual printer: hexadecimal and text
// input, replies read whole, short or not at all, over COM and USB.

#include "CliFixture.h"

#include <QJsonObject>
#include <QtTest>

#include <atomic>

using namespace veltar;
using namespace clitest;

class TestCliSend : public QObject, CliFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setTimeScale(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The command table's rows of this program's commands (CliFixture::runCommand).
    void commands_data()
    {
        addCommandColumns();
        QTest::newRow("send: odd digit") << QStringList{"send", "-p", "COM1", "1D4", "-j"} << int(NothingSent) << 2
            << "" << "odd number of hexadecimal digits" << QByteArray(R"({"error":"usage","exit":2})");
        QTest::newRow("send: odd digit across bytes") << QStringList{"send", "-p", "COM1", "1D", "4"}
            << int(NothingSent) << 2 << "" << "odd number" << QByteArray();
        QTest::newRow("send: --read gets fewer") << QStringList{"send", "-p", "COM1", "1B6A06", "--read", "3"}
            << int(Plain) << 1 << "96 00\n" << "2 of the 3 bytes came" << QByteArray();
        QTest::newRow("send: --read gets fewer, JSON") << QStringList{"send", "-p", "COM1", "1B6A06", "--read", "3", "-j"}
            << int(Plain) << 1 << "" << ""
            << QByteArray(R"({"error":"short_reply","received":"96 00","received_bytes":2,"sent":"1B 6A 06"})");
        QTest::newRow("send: silent") << QStringList{"send", "-p", "COM1", "1B6A06", "--read", "2", "-t", "100"}
            << int(Silent) << 1 << "" << "Fail to Receive Data" << QByteArray();
    }

    void commands() { runCommand(); }

    void sendReadsTheReply_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("line");
        QTest::newRow("COM") << QStringLiteral("COM1") << int(sim::Line::Serial);
        QTest::newRow("USB") << QStringLiteral("usb:0") << int(sim::Line::Usb);
    }

    // The firmware version query; --read 1 takes its first byte only.
    void sendReadsTheReply()
    {
        QFETCH(QString, port);
        QFETCH(int, line);
        m_sim->printer().setFirmwareVersion("V1.23");
        const Run run = runTool({"send", "--port", port, "1D", "49", "44", "--read", "1"});
        QCOMPARE(run.exit, 0);
        QCOMPARE(run.out, QByteArray("56\n"));
        QCOMPARE(received(m_sim->printer(), sim::Line(line)), testsupport::bytes({0x1D, 0x49, 0x44}));

        const Run all = runTool({"send", "--port", port, "1D4944", "--read-all", "400", "--text-out", "--json"});
        QCOMPARE(all.exit, 0);
        const QJsonObject o = firstJson(all.out);
        QVERIFY(SchemaProblems(o).isEmpty());
        QCOMPARE(o.value("sent").toString(), QStringLiteral("1D 49 44"));
        // The reply ends with its zero byte, which the text view writes "NULL".
        QCOMPARE(o.value("received").toString(), QStringLiteral("56 31 2E 32 33 00"));
        QCOMPARE(o.value("text").toString(), QStringLiteral("V1.23NULL"));
    }

    // --read-all on a line without flow control keeps up with a long stream
    // at 115200 bit/s: the host's buffer holds only about 4 KB of it.
    void sendReadAllKeepsUpWithAStream()
    {
        constexpr int Count = 256 * 1024;
        m_sim.reset();
        m_sim = std::make_unique<testsupport::SimPrinter>(sim::Model::W904II, 115200, sim::SerialFlow::Dropping);
        sim::VirtualPrinter &printer = m_sim->printer();
        // The stream begins when the command has crossed the line.
        std::atomic<bool> started{false};
        printer.setObserver([&](const sim::Event &event) {
            if (event.kind == sim::Event::Received && !started.exchange(true))
                printer.streamOnSerial(Count);
        });
        // The line takes 22.8 s.
        const Run run = runTool({"send", "--port", "COM1", "1B40", "--read-all", "27000", "--json"}, 60000);
        printer.setObserver({});
        QCOMPARE(run.exit, 0);
        QCOMPARE(printer.serialBytesDropped(), 0u);
        const QJsonObject o = firstJson(run.out);
        QCOMPARE(o.value("received_bytes").toInt(), Count);
        QByteArray expected(Count, Qt::Uninitialized);
        for (int i = 0; i < Count; ++i)
            expected[i] = char(i);
        QVERIFY(QByteArray::fromHex(o.value("received").toString().toLatin1()) == expected);
    }

    void sendText()
    {
        const Run run = runTool({"send", "--port", "COM1", "--text", "AB\\r\\n\\x1B@"});
        QCOMPARE(run.exit, 0);
        QVERIFY(m_sim->printer().waitForReceived(sim::Line::Serial, 6, 2000));
        QCOMPARE(received(m_sim->printer(), sim::Line::Serial), QByteArray("AB\r\n\x1B@"));
    }
};

QTEST_GUILESS_MAIN(TestCliSend)
#include "tst_cli_send.moc"
