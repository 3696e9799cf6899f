// The command-line tool at its edges: a value the printer holds outside its
// choices, a signal late in a save, a download stopped on a slow line, file size
// limits, files that are links, option spellings and the test-only variables.
// The tool runs as a process against the virtual printer.

#include "cli/CliFixture.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace veltar;
using namespace clitest;

class TestCliEdges : public QObject, public CliFixture {
    Q_OBJECT

private:
    QStringList lockFolder() const
    {
        return QDir(path(QStringLiteral("locks"))).entryList(QDir::Files | QDir::Hidden);
    }

private slots:
    void initTestCase() { setTimeScale(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // ---- a value outside a parameter's choices ----------------------------------------

    // PaperOutMode 9: the printer answered, so the tool reads past it (null,
    // as the schema says), compares it, and a save repairs it: from the file,
    // or with --force the window's value (Retract) when the file lacks it.
    void valueOutsideTheChoices_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QByteArray>("json"); // fields the object holds
        QTest::addColumn<int>("after");       // PaperOutMode in the printer afterwards
        const QString holds = "PaperOut Mode holds 9, which the settings window cannot show";
        QTest::newRow("get") << QStringList{"get"} << 0 << holds
                             << QByteArray(R"({"settings":{"paper_out_mode":null,"print_speed_mm_s":150}})") << 9;
        QTest::newRow("diff") << QStringList{"diff", "$DIR/good.pes"} << 0 << holds
                              << QByteArray(R"({"changed":true})") << 9;
        QTest::newRow("export refused") << QStringList{"export", "$DIR/out.pes"} << 1 << holds
                                        << QByteArray(R"({"error":"refused"})") << 9;
        QTest::newRow("save of a file that sets it") << QStringList{"save", "$DIR/good.pes"} << 0 << ""
                                                     << QByteArray(R"({"settings":{"paper_out_mode":"retract"}})") << 0;
        QTest::newRow("save of a file without it") << QStringList{"save", "$DIR/speed.pes"} << 1 << "--force"
                                                   << QByteArray(R"({"error":"refused"})") << 9;
        QTest::newRow("save --force of a file without it") << QStringList{"save", "$DIR/speed.pes", "--force"} << 0
            << "" << QByteArray(R"({"settings":{"paper_out_mode":"retract","print_speed_mm_s":90}})") << 0;
    }
    void valueOutsideTheChoices()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit);
        QFETCH(QString, err);
        QFETCH(QByteArray, json);
        QFETCH(int, after);
        write("speed.pes", pesFile({{6, 90}}));
        sim::VirtualPrinter &printer = m_sim->printer();
        printer.setParameter(96, 9);
        QStringList full{"settings"};
        for (const QString &a : arguments)
            full << QString(a).replace("$DIR", m_dir->path());
        full << "-p" << "COM1" << "-j" << "--password-file" << path("password");
        const Run run = runTool(full);
        QVERIFY2(run.exit == exit, qPrintable(QStringLiteral("exit %1: %2").arg(run.exit).arg(run.err)));
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        const QJsonObject o = firstJson(run.out);
        const QJsonObject expected = QJsonDocument::fromJson(json).object();
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            if (it.value().isObject()) {
                const QJsonObject inner = it.value().toObject();
                for (auto in = inner.begin(); in != inner.end(); ++in)
                    QVERIFY2(o.value(it.key()).toObject().value(in.key()) == in.value(), qPrintable(run.out));
            } else {
                QVERIFY2(o.value(it.key()) == it.value(), qPrintable(run.out));
            }
        }
        if (arguments.first() == "diff") {
            bool listed = false;
            for (const QJsonValue &p : o.value("parameters").toArray()) {
                const QJsonObject parameter = p.toObject();
                if (parameter.value("name") == QStringLiteral("paper_out_mode"))
                    listed = parameter.value("old").isNull() && parameter.value("new") == QStringLiteral("retract");
            }
            QVERIFY2(listed, run.out.constData());
        }
        QCOMPARE(int(printer.parameter(96)), after);
    }

    // ---- signals --------------------------------------------------------------------

    // Ctrl+C once the block of records is written: the settings are in the
    // printer, and the tool says so once, as an interruption; never
    // "successfully" followed by 130.
    void signalAfterTheRecordsAreWritten()
    {
        sim::VirtualPrinter &printer = m_sim->printer();
        QProcess p;
        // On the real time scale: the tool waits 5 s before its closing line
        // feed, so the signal surely comes inside that wait.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTAR_TEST_TIME_SCALE"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.start(toolPath(), {"settings", "save", "-p", "COM1", "-j", "--password-file", path("password"),
                             path("good.pes")});
        // 19 queries of 3 bytes, then the block of 19 records of 9 bytes.
        QVERIFY(printer.waitForReceived(sim::Line::Serial, 19 * 3 + 19 * 9, 20000));
        ::kill(pid_t(p.processId()), SIGINT);
        const Run run = finished(p, 10000);
        QCOMPARE(run.exit, 130);
        QVERIFY2(!run.err.contains(QLatin1String("successfully")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QLatin1String("interrupted by SIGINT")), qPrintable(run.err));
        QVERIFY2(run.err.contains(QLatin1String("already been written")), qPrintable(run.err));
        QCOMPARE(run.out.count('\n'), 1);
        const QJsonObject o = firstJson(run.out);
        QCOMPARE(o.value("error").toString(), QStringLiteral("interrupted"));
        QVERIFY(o.value("message").toString().contains(QLatin1String("already been written")));
        QCOMPARE(lockFolder(), QStringList());
    }

    // A download stopped on a slow line: the count is what was written to the
    // port, more than the printer got (the rest sat in the line's buffer), so
    // the tool says "at most".
    void downloadStoppedSaysAtMost()
    {
        m_sim.reset();
        m_sim = std::make_unique<testsupport::SimPrinter>(sim::Model::W904II, 115200);
        write("big.bin", testsupport::randomBytes(256 * 1024, 3));
        QProcess p;
        p.start(toolPath(), {"download", "-p", "COM1", path("big.bin")});
        QTRY_VERIFY_WITH_TIMEOUT(m_sim->printer().downloadSize() >= 8 * 1024, 20000);
        ::kill(pid_t(p.processId()), SIGINT);
        const Run run = finished(p, 10000);
        QCOMPARE(run.exit, 130);
        static const QRegularExpression count(QStringLiteral("Incomplete download: (\\d+) of 262144 bytes were sent, "
                                                             "at most \\(the port may not have passed on"));
        const QRegularExpressionMatch m = count.match(run.err);
        QVERIFY2(m.hasMatch(), qPrintable(run.err));
        QVERIFY(m.captured(1).toLongLong() >= qint64(m_sim->printer().downloadSize()));
    }

    // ---- options, files and ports refused with a reason ---------------------------------

    void refusedWithAReason_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("err");      // standard error contains ("" for nothing to look at)
        QTest::addColumn<QByteArray>("json");  // fields of the JSON object (with -j)
        QTest::addColumn<bool>("nothingSent"); // the printer's serial line got nothing
        QTest::newRow("--timeout 0") << QStringList{"status", "-p", "COM1", "--timeout", "0"} << 2
                                     << "--timeout takes milliseconds, 1 or more, not '0'" << QByteArray() << true;
        QTest::newRow("--text outside the code page") << QStringList{"send", "-p", "COM1", "--text", "A中B"} << 2
            << "--text holds characters that Windows-1252 has no bytes for: 中" << QByteArray() << true;
        QTest::newRow("--text in GB18030") << QStringList{"send", "-p", "COM1", "--lang", "Chinese", "--text", "A中B"}
                                           << 0 << "" << QByteArray() << false;
        QTest::newRow("bundled -jp") << QStringList{"status", "-jp", "COM1"} << 0 << ""
                                     << QByteArray(R"({"command":"status","port":"COM1","state":"idle"})") << false;
        QTest::newRow("-t500") << QStringList{"status", "-p", "COM1", "-t500"} << 0 << "" << QByteArray() << false;
        QTest::newRow("unknown long option as typed") << QStringList{"status", "-p", "COM1", "--colour"} << 2
                                                      << "Unknown option '--colour'." << QByteArray() << true;
        QTest::newRow("unknown short option as typed") << QStringList{"status", "-p", "COM1", "-x"} << 2
                                                       << "Unknown option '-x'." << QByteArray() << true;
        QTest::newRow("help of a command and more") << QStringList{"help", "status", "extra"} << 2
                                                    << "veltar: help takes one command, not 'status extra'"
                                                    << QByteArray() << true;
        QTest::newRow("unknown command in JSON") << QStringList{"frobnicate", "-j"} << 2
            << "'frobnicate' is not a command" << QByteArray(R"({"command":"frobnicate","error":"usage"})") << true;
        QTest::newRow("LPT mapped to a regular file") << QStringList{"send", "-p", "LPT2", "1B40", "-j"} << 4
            << "Can't open LPT2 port!" << QByteArray(R"({"error":"port"})") << true;
        QTest::newRow("settings file of the signature alone")
            << QStringList{"settings", "import", "$DIR/signature.pes"} << 3
            << "The file holds no settings, only the model's signature." << QByteArray() << true;
        QTest::newRow("settings file of the other model") << QStringList{"settings", "import", "$DIR/p422.pes", "-j"}
            << 3 << "It is a settings file of the KRX-415: give --model 415."
            << QByteArray(R"({"error":"invalid_file","cause":"It is a settings file of the KRX-415: give --model 415."})")
            << true;
        QTest::newRow("metrics names every port") << QStringList{"metrics", "--textfile", "$DIR/veltar.prom", "-p",
                                                                 "COM1", "-p", "usb:0", "-j"}
            << 0 << "" << QByteArray(R"({"port":null,"port_names":["COM1","usb:0"],"ports":2,"up":2})") << false;
        QTest::newRow("textfile through a link into another folder")
            << QStringList{"metrics", "--textfile", "$DIR/shared/veltar.prom", "-p", "COM1", "-j"} << 3
            << "Is a symbolic link to a file in another folder" << QByteArray(R"({"error":"file"})") << false;
    }
    void refusedWithAReason()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit);
        QFETCH(QString, err);
        QFETCH(QByteArray, json);
        QFETCH(bool, nothingSent);
        write("lpt2", QByteArray());
        write("signature.pes", "QD-W904II");
        write("p422.pes", record(6, 90) + QByteArray("QD-P422ab"));
        QVERIFY(QDir(m_dir->path()).mkpath("shared") && QDir(m_dir->path()).mkpath("victim"));
        write("victim/secret.txt", "secret");
        QVERIFY(QFile::link("../victim/secret.txt", path("shared/veltar.prom")));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTAR_PORT_LPT2"), path("lpt2"));
        p.setProcessEnvironment(env);
        QStringList expanded;
        for (const QString &a : arguments)
            expanded << QString(a).replace("$DIR", m_dir->path());
        p.start(toolPath(), expanded);
        const Run run = finished(p);
        QVERIFY2(run.exit == exit, qPrintable(QStringLiteral("exit %1: %2").arg(run.exit).arg(run.err)));
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        if (!json.isEmpty()) {
            const QJsonObject o = firstJson(run.out);
            const QJsonObject expected = QJsonDocument::fromJson(json).object();
            for (auto it = expected.begin(); it != expected.end(); ++it)
                QVERIFY2(o.value(it.key()) == it.value(), qPrintable(it.key() + ": " + run.out));
        }
        if (nothingSent)
            QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
        else if (arguments.contains("--text"))
            QTRY_COMPARE(received(m_sim->printer(), sim::Line::Serial), QByteArray("A\xD6\xD0" "B"));
        QCOMPARE(QFileInfo(path("lpt2")).size(), 0);
        QCOMPARE(QFile(path("victim/secret.txt")).size(), 6);
        QVERIFY(QFileInfo(path("shared/veltar.prom")).isSymLink());
    }

    // ulimit -f 0: every serial command used to be killed by SIGXFSZ while
    // writing its lock, leaving a temporary lock file behind.
    void fileSizeLimitOfZero()
    {
        QProcess p;
        p.setChildProcessModifier([] {
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_FSIZE, &none);
        });
        p.start(toolPath(), {"status", "-p", "COM1"});
        const Run run = finished(p);
        QVERIFY2(run.exit == 0, qPrintable(QStringLiteral("exit %1: %2").arg(run.exit).arg(run.err)));
        QVERIFY(run.out.contains("Printer Idle"));
        QCOMPARE(lockFolder(), QStringList());
    }

    // The port named through a symbolic link (as /dev/serial/by-id/... in
    // [Ports]) that goes during the download (the adapter unplugged): the
    // download fails, and the lock is given back all the same.
    void portLinkGoesDuringADownload()
    {
        write("fw64.bin", testsupport::randomBytes(64 * 1024, 5));
        const QString link = path("usb-FTDI_FT232R_A1-if00-port0");
        QVERIFY(QFile::link(m_sim->serialPath(), link));
        sim::Faults faults;
        faults.holdCts = true; // the printer takes nothing (the line fills) until the link is gone
        m_sim->printer().setFaults(faults);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTAR_PORT_COM3"), link);
        p.setProcessEnvironment(env);
        p.start(toolPath(), {"download", "-p", "COM3", path("fw64.bin")});
        QTRY_VERIFY2_WITH_TIMEOUT(!lockFolder().isEmpty(), qPrintable(p.readAllStandardError()), 10000);
        QVERIFY(QFile::remove(link));
        m_sim->printer().setFaults({});
        // The name resolves no more: the next block's clear-to-send test fails.
        const Run run = finished(p);
        QVERIFY2(run.exit == 1, qPrintable(QStringLiteral("exit %1: %2").arg(run.exit).arg(run.err)));
        QVERIFY2(run.err.contains(QLatin1String("Stopped at: clear-to-send")), qPrintable(run.err));
        QCOMPARE(lockFolder(), QStringList());
    }

    // ---- the test-only variables ----------------------------------------------------

    void timeScaleOutsideASaneRange_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<int>("exit");
        QTest::newRow("zero: every wait would end at once") << "0" << 2;
        QTest::newRow("not a number") << "fast" << 2;
        QTest::newRow("negative") << "-1" << 2;
        QTest::newRow("a wait of days") << "1e6" << 2;
        QTest::newRow("below the range") << "0.001" << 2;
        QTest::newRow("the tests' own") << "0.2" << 0;
        QTest::newRow("the top of the range") << "10" << 0;
    }
    void timeScaleOutsideASaneRange()
    {
        QFETCH(QString, scale);
        QFETCH(int, exit);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELTAR_TEST_TIME_SCALE"), scale);
        p.setProcessEnvironment(env);
        p.start(toolPath(), {"status", "-p", "COM1", "-j"});
        const Run run = finished(p);
        QCOMPARE(run.exit, exit);
        if (exit != 0) {
            QVERIFY2(run.err.contains(QStringLiteral("VELTAR_TEST_TIME_SCALE takes a number from 0.01 to 10")),
                     qPrintable(run.err));
            QCOMPARE(firstJson(run.out).value("error").toString(), QStringLiteral("usage"));
            QVERIFY(received(m_sim->printer(), sim::Line::Serial).isEmpty());
        }
    }

    // Both programs' help names every variable they read and what it is for.
    void helpNamesTheVariables()
    {
        const Run tool = runTool({"--help"});
        QCOMPARE(tool.exit, 0);
        QProcess window;
        window.start(QDir(qEnvironmentVariable("VELTAR_BIN_DIR")).filePath("VELTARUtility"), {"--help"});
        const Run program = finished(window);
        QCOMPARE(program.exit, 0);
        for (const char *variable : {"VELTAR_CONFIG_DIR", "VELTAR_PORT_COM1", "VELTAR_PORT_LPT1", "VELTAR_LOCK_DIR",
                                     "VELTAR_VIRTUAL_USB"}) {
            QVERIFY2(tool.out.contains(variable), variable);
            QVERIFY2(program.out.contains(variable), variable);
        }
        QVERIFY(tool.out.contains("VELTAR_TEST_TIME_SCALE"));
        QVERIFY(program.out.contains("VELTAR_INSTANCE_NAME"));
    }
};

QTEST_GUILESS_MAIN(TestCliEdges)
#include "tst_cliedges.moc"
