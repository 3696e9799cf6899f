// The command-line tool as a whole, as a process against the virtual printer:
// usage errors, each command's help, the port list, and the documented JSON
// examples against the schema. Each command's own tests are in
// tst_cli_<command>.

#include "CliFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace veltar;
using namespace clitest;

// Qt Test calls the private slots by name: initTestCase once, init and cleanup around each data
// row, so each row gets a fresh printer and folder. QObject has to stay the first base class for
// moc.
class TestCli : public QObject, CliFixture {
    Q_OBJECT

private slots:
    // The time scale has to be in the environment before the first tool starts, and tearDown
    // leaves it set, so once is enough.
    void initTestCase() { setTimeScale(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The command table's rows of this program's commands (CliFixture::runCommand).
    void commands_data()
    {
        // Row values must follow the column order and types: a plain literal is stored as a
        // QString, so the JSON column needs a QByteArray and the flags an int.
        addCommandColumns();
        QTest::newRow("usage: JSON") << QStringList{"status", "-j"} << int(NothingSent) << 2 << ""
            << "veltar: status: --port is required"
            << QByteArray(R"({"error":"usage","exit":2,"command":"status","port":null})");
        QTest::newRow("usage: option of another command") << QStringList{"ports", "--port", "COM1"}
            << int(NothingSent) << 2 << "" << "Unknown option '--port'" << QByteArray();
        // setUp writes an English configuration, so Chinese output shows that --lang overrides it,
        // here given in lower case.
        QTest::newRow("usage: language in any case") << QStringList{"status", "-p", "COM1", "--lang", "chinese"}
            << int(PaperEnd) << 0 << "故障: 纸尽" << "" << QByteArray();
        // The empty JSON value asks for no particular field and leaves the schema check to judge
        // the output.
        QTest::newRow("ports") << QStringList{"ports", "-j"} << int(Plain) << 0 << "" << "" << QByteArray();
    }

    void commands() { runCommand(); }

    // The examples of docs/cli-json.md follow the same schema.
    void documentedExamplesFollowTheSchema()
    {
        QFile doc(QStringLiteral(VELTAR_SOURCE_DIR "/docs/cli-json.md"));
        QVERIFY(doc.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(doc.readAll());
        // The lazy .*? ends each match at its own closing fence; a greedy one would run from the
        // first example to the last fence.
        static const QRegularExpression block(QStringLiteral("```json\\n(.*?)\\n```"),
                                              QRegularExpression::DotMatchesEverythingOption);
        QSet<QString> commands;
        for (auto it = block.globalMatch(text); it.hasNext();) {
            const QByteArray example = it.next().captured(1).toUtf8();
            const QJsonObject o = QJsonDocument::fromJson(example).object();
            // Text that does not parse gives an empty object, so this catches a broken example
            // before the schema check.
            QVERIFY2(!o.isEmpty(), example.constData());
            const QStringList problems = SchemaProblems(o);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
            commands << o.value("command").toString();
        }
        // Without this list, a command whose examples were dropped from the document would go
        // unnoticed.
        for (const char *command : {"ports", "status", "send", "info", "ad", "settings", "download", "calibrate"})
            QVERIFY2(commands.contains(QLatin1String(command)), command);
    }

    void usageErrorsExitTwo_data()
    {
        // Each message is only a part of standard error, so a row names just the words that tell
        // its error from others.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList{} << "Usage: veltar COMMAND";
        QTest::newRow("unknown command") << QStringList{"frobnicate"} << "veltar: 'frobnicate' is not a command";
        QTest::newRow("bad port") << QStringList{"status", "--port", "COM9"} << "veltar: status: --port takes";
        QTest::newRow("bad baud") << QStringList{"status", "-p", "COM1", "-b", "1200"} << "--baud takes";
        QTest::newRow("bad model") << QStringList{"info", "-p", "COM1", "--model", "420"} << "--model takes";
        QTest::newRow("model where it means nothing") << QStringList{"status", "-p", "COM1", "--model", "415"}
                                                      << "Unknown option '--model'";
        QTest::newRow("unknown option") << QStringList{"status", "-p", "COM1", "--colour"} << "Unknown option";
        QTest::newRow("LPT for replies") << QStringList{"status", "--port", "lpt1"}
                                         << "Sorry! This tool doesn't support LPT port!";
        QTest::newRow("stray argument") << QStringList{"status", "-p", "COM1", "now"} << "unexpected argument";
        QTest::newRow("not hexadecimal") << QStringList{"send", "-p", "COM1", "1D", "XY"} << "is not hexadecimal";
        QTest::newRow("hex and text") << QStringList{"send", "-p", "COM1", "1D", "--text", "A"} << "either";
        QTest::newRow("settings without action") << QStringList{"settings", "-p", "COM1"} << "give one of";
        QTest::newRow("export without port") << QStringList{"settings", "export", "x.pes"} << "--port is required";
        QTest::newRow("watch and check") << QStringList{"status", "-p", "COM1", "--watch", "--check"} << "exclude";
    }

    // A usage error must end with exit code 2 and without a byte on the serial line, which shows
    // that the arguments are refused ahead of any exchange with the printer there.
    void usageErrorsExitTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Run run = runTool(arguments);
        QCOMPARE(run.exit, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(m_sim->printer().received(sim::Line::Serial).empty());
    }

    // `veltar help COMMAND` is `veltar COMMAND --help`, which lists only the
    // options the command takes.
    void helpOfACommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("ports") << "ports" << QStringList{"--json", "--lang"}
                               << QStringList{"--port", "--baud", "--timeout", "--model"};
        QTest::newRow("status") << "status" << QStringList{"-p, --port", "-b, --baud", "-t, --timeout", "--check"}
                                << QStringList{"--model"};
        QTest::newRow("download") << "download" << QStringList{"--port"} << QStringList{"--timeout", "--model"};
        QTest::newRow("settings") << "settings" << QStringList{"--model", "--force", "--password-file"}
                                  << QStringList{};
    }

    // Both ways of asking must print the same bytes. The options in absent may not occur anywhere
    // in the text, not even inside a longer option or a sentence.
    void helpOfACommand()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, absent);
        const Run help = runTool({"help", command});
        QCOMPARE(help.exit, 0);
        QCOMPARE(help.out, runTool({command, "--help"}).out);
        QVERIFY(help.out.startsWith("Usage: veltar " + command.toUtf8()));
        for (const QString &option : listed)
            QVERIFY2(help.out.contains(option.toUtf8()), qPrintable(option));
        for (const QString &option : absent)
            QVERIFY2(!help.out.contains(option.toUtf8()), qPrintable(option));
    }

    void portsListsTheMappedPorts()
    {
        const Run run = runTool({"ports", "--json"});
        QCOMPARE(run.exit, 0);
        const QJsonObject o = firstJson(run.out);
        QVERIFY(SchemaProblems(o).isEmpty());
        // Entries are looked up by name, so the test does not depend on their order. Ports with a
        // null name share the empty key, the later replacing the earlier. A name that is not
        // listed gives an empty object, whose empty state fails the comparison.
        QHash<QString, QJsonObject> byName;
        for (const QJsonValue &port : o.value("ports").toArray())
            byName.insert(port.toObject().value("name").toString(), port.toObject());
        QCOMPARE(byName.value("COM1").value("state").toString(), QStringLiteral("ready"));
        QCOMPARE(byName.value("COM1").value("mapped_by").toString(), QStringLiteral("environment"));
        QCOMPARE(byName.value("usb:0").value("state").toString(), QStringLiteral("ready"));
    }
};

// Creates a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
