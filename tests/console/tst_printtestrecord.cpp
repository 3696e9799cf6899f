// The console's record against the virtual printer: times in the Receive
// box, the session log of a fixed exchange and its failures, and the history
// of sent inputs across windows. The clock is fixed, so times are known.

#include "clock/Clock.h"
#include "console/PrintTest.h"
#include "link/PrinterLink.h"
#include "storage/ConfigFile.h"
#include "support/FailingCalls.h"
#include "support/TestSupport.h"
#include "ui/Language.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace veltar;
using testsupport::ConfigDir;
using testsupport::SimPrinter;

namespace {

// 2026-12-15 13:02:11.482 UTC
constexpr std::int64_t T0 = 1797339731482;
std::atomic<std::int64_t> g_now{T0};
// When set, the window's own thread reads this time instead: a time taken
// when a block is painted rather than when it was read shows up.
std::atomic<std::int64_t> g_paintTime{0};
std::int64_t fixedNow()
{
    const std::int64_t paint = g_paintTime.load();
    return paint != 0 && QThread::currentThread() == qApp->thread() ? paint : g_now.load();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// The console with its file dialogs answered by the test.
class Console : public TPrintTestForm {
public:
    QString logAnswer;
    QString saveAnswer;
    int logAsked = 0;

    QPlainTextEdit *box(const char *name) const { return findChild<QPlainTextEdit *>(name); }
    QCheckBox *check(const char *name) const { return findChild<QCheckBox *>(name); }
    QComboBox *history() const { return findChild<QComboBox *>("HistoryCombo"); }
    QStringList notices() const
    {
        const QString all = BoxText(box("OutputInfor"));
        return all.isEmpty() ? QStringList{} : all.split(u'\n');
    }
    QString input() const { return BoxText(box("CommandCombo")); }
    QString received() const { return BoxText(box("ReceiveMemo")); }
    void click(const char *name) { findChild<QPushButton *>(name)->click(); }
    void send(const QString &text, bool hexView)
    {
        check("HexFormatCheckBox")->setChecked(hexView);
        box("CommandCombo")->setPlainText(text);
        click("ExcuteCommandButton");
    }
    // Session Log ticked, the dialog answered with log.
    void logTo(const QString &log)
    {
        logAnswer = log;
        check("ConsoleSessionLogToggle")->setChecked(true);
    }
    QStringList historyItems() const
    {
        QStringList items;
        for (int i = 0; i < history()->count(); ++i)
            items << history()->itemText(i);
        return items;
    }

protected:
    QString AskLogFileName(const QString &) override
    {
        ++logAsked;
        return logAnswer;
    }
    QString AskSaveFileName(const QString &, const QString &) override { return saveAnswer; }
};

// The printer sends `data` at time `at`, and the console has shown it.
void arrives(Console &form, SimPrinter &sim, std::int64_t at, const QByteArray &data)
{
    g_now = at;
    const qsizetype before = form.ReceivedBytes().size();
    sim.printer().sendOnSerial(std::vector<std::uint8_t>(data.begin(), data.end()));
    QTRY_COMPARE(form.ReceivedBytes().size(), before + data.size());
}

} // namespace

class TestPrintTestRecord : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qputenv("TZ", "UTC");
        ::tzset();
        InstallFontSubstitutions();
        setTimeScale(0.1);
        setWallClock(fixedNow);
    }
    void init()
    {
        m_config = std::make_unique<ConfigDir>(QStringLiteral("English"));
        g_now = T0;
    }
    void cleanup() { m_config.reset(); }

    void togglesNamedAndOffByDefault_data();
    void togglesNamedAndOffByDefault();
    void timestamps();
    void sessionLogOfAnExchange();
    void sessionLogOverUsb();
    void sessionLogRefusedTarget();
    void sessionLogRememberedLinkRefused();
    void sessionLogWriteFails();
    void sessionLogFlushOrCloseFails_data();
    void sessionLogFlushOrCloseFails();
    void sessionLogChoiceCancelled();
    void history();
    void historyOnlyWhenOn();
    void historyKeepsWhatWasSent();
    void historyNotSavedSaysWhy();
    void damagedHistoryFile();
    void streamOnLineWithoutFlowControl();

private:
    std::unique_ptr<ConfigDir> m_config;
};

void TestPrintTestRecord::togglesNamedAndOffByDefault_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Timestamps English") << "English" << "ConsoleTimestampsToggle" << "Timestamps";
    QTest::newRow("Session Log English") << "English" << "ConsoleSessionLogToggle" << "Session Log";
    QTest::newRow("History English") << "English" << "ConsoleHistoryToggle" << "History";
    QTest::newRow("Timestamps Chinese") << "Chinese" << "ConsoleTimestampsToggle" << "时间戳";
    QTest::newRow("Session Log Chinese") << "Chinese" << "ConsoleSessionLogToggle" << "会话日志";
    QTest::newRow("History Chinese") << "Chinese" << "ConsoleHistoryToggle" << "历史记录";
}

void TestPrintTestRecord::togglesNamedAndOffByDefault()
{
    QFETCH(QString, language);
    QFETCH(QString, toggle);
    QFETCH(QString, caption);
    m_config->setLanguage(language);
    PortKind = PortNone;
    Console form;
    form.ApplyLanguage(language);
    QCheckBox *box = form.check(toggle.toLatin1().constData());
    QVERIFY(box);
    QCOMPARE(box->text(), caption);
    QCOMPARE(box->accessibleName(), caption);
    QVERIFY(!box->isChecked());
    QVERIFY(form.history()->isHidden());
    QCOMPARE(form.history()->accessibleName(), language == "English" ? QString("Input history") : QString("输入历史"));

    // With the record shown, every control is named for the accessibility bus.
    box->setChecked(true);
    form.findChild<QCheckBox *>("ConsoleHistoryToggle")->setChecked(true);
    QVERIFY(!form.history()->isHidden());
    for (QWidget *control : form.findChildren<QWidget *>()) {
        if (!qobject_cast<QAbstractButton *>(control) && !qobject_cast<QComboBox *>(control)
            && !qobject_cast<QPlainTextEdit *>(control))
            continue;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
    }
}

// Each block shows the time it was read, in both views; switching views or
// the times re-renders from the bytes; Save File writes the bytes alone.
void TestPrintTestRecord::timestamps()
{
    SimPrinter sim;
    PortKind = PortCom;
    QTemporaryDir dir;
    Console form;
    form.check("ConsoleTimestampsToggle")->setChecked(true);
    form.click("DisplayButton");
    g_paintTime = T0 + 3600000;
    const auto resetPaintTime = qScopeGuard([] { g_paintTime = 0; });
    arrives(form, sim, T0, QByteArray("\x49\x4E\x44", 3));
    QCOMPARE(form.received(), QStringLiteral("[13:02:11.482] 49 4E 44 "));
    arrives(form, sim, T0 + 1050, QByteArray("\x00\x41", 2));
    QCOMPARE(form.received(), QStringLiteral("[13:02:11.482] 49 4E 44 \n[13:02:12.532] 00 41 "));

    // Painted later, the times stay those of arrival.
    g_now = T0 + 60000;
    form.check("HexFormatCheckBox1")->setChecked(false);
    QCOMPARE(form.received(), QStringLiteral("[13:02:11.482] IND\n[13:02:12.532] NULLA"));
    arrives(form, sim, T0 + 2000, QByteArray("B"));
    QCOMPARE(form.received(), QStringLiteral("[13:02:11.482] IND\n[13:02:12.532] NULLA\n[13:02:13.482] B"));

    form.saveAnswer = dir.filePath("received.prn");
    form.click("SaveFileButton1");
    QCOMPARE(contentOf(form.saveAnswer), QByteArray("\x49\x4E\x44\x00\x41\x42", 6));

    form.check("ConsoleTimestampsToggle")->setChecked(false);
    QCOMPARE(form.received(), QStringLiteral("INDNULLAB"));
    form.check("HexFormatCheckBox1")->setChecked(true);
    form.check("ConsoleTimestampsToggle")->setChecked(true);
    QCOMPARE(form.received(),
             QStringLiteral("[13:02:11.482] 49 4E 44 \n[13:02:12.532] 00 41 \n[13:02:13.482] 42 "));

    // Without times a block goes in at a caret the user moved, and keeps its
    // time there for when times are shown again.
    form.check("ConsoleTimestampsToggle")->setChecked(false);
    QTextCursor cursor = form.box("ReceiveMemo")->textCursor();
    cursor.setPosition(0);
    form.box("ReceiveMemo")->setTextCursor(cursor);
    arrives(form, sim, T0 + 3000, QByteArray("Z"));
    QCOMPARE(form.received(), QStringLiteral("5A 49 4E 44 00 41 42 "));
    form.check("ConsoleTimestampsToggle")->setChecked(true);
    QCOMPARE(form.received(), QStringLiteral("[13:02:14.482] 5A \n[13:02:11.482] 49 4E 44 \n[13:02:12.532] 00 41 \n"
                                             "[13:02:13.482] 42 "));

    form.click("ClearButton2");
    arrives(form, sim, T0, QByteArray("C"));
    QCOMPARE(form.received(), QStringLiteral("[13:02:11.482] 43 "));
}

// Sent and received blocks with their times, in order, appended to by a
// later window.
void TestPrintTestRecord::sessionLogOfAnExchange()
{
    SimPrinter sim;
    PortKind = PortCom;
    QTemporaryDir dir;
    const QString log = dir.filePath("console.log");
    {
        Console form;
        form.logTo(log);
        QCOMPARE(form.logAsked, 1);
        QVERIFY(!QFileInfo::exists(log)); // opened when Display or Send first runs
        form.click("DisplayButton");
        g_now = T0 + 100;
        form.send("1B 40", true);
        arrives(form, sim, T0 + 250, QByteArray("\x49\x4E\x00\x44", 4));
        g_now = T0 + 1000;
        form.send("AB", false);
        g_now = T0 + 1500;
        form.click("FeedPaperButton");
        QCOMPARE(form.notices(), (QStringList{"Execute command successfully!", "Execute command successfully!",
                                              "Feed paper successfully!"}));
    }
    const QByteArray first = "# opened 2026-12-15T13:02:11.482+00:00\n"
                             "2026-12-15T13:02:11.582+00:00 TX 2 1B 40\n"
                             "2026-12-15T13:02:11.732+00:00 RX 4 49 4E 00 44\n"
                             "2026-12-15T13:02:12.482+00:00 TX 2 41 42\n"
                             "2026-12-15T13:02:12.982+00:00 TX 1 0A\n";
    QCOMPARE(contentOf(log), first);
    QCOMPARE(modeOf(log), 0600);

    // Remembered on, with its file: the next window goes on in it without asking.
    {
        Console again;
        QVERIFY(again.check("ConsoleSessionLogToggle")->isChecked());
        g_now = T0 + 5000;
        again.send("0A", true);
        QCOMPARE(again.logAsked, 0);
    }
    QCOMPARE(contentOf(log), first + "# opened 2026-12-15T13:02:16.482+00:00\n"
                                     "2026-12-15T13:02:16.482+00:00 TX 1 0A\n");
}

// Over USB: the status bytes a send asked for are a received block; reset
// is a device request, written as a comment.
void TestPrintTestRecord::sessionLogOverUsb()
{
    SimPrinter sim;
    sim.startUsb(1);
    sim.printer().setStatus({0x12, 0x00, 0x00, 0x0F});
    PortKind = PortUsb;
    USBInfor.DeviceIndex = 0;
    QTemporaryDir dir;
    const QString log = dir.filePath("usb.log");
    {
        Console form;
        form.logTo(log);
        form.check("HexFormatCheckBox1")->setChecked(false); // the log has the bytes, whatever the view
        form.send("1D 61 FF", true);
        QTRY_COMPARE_WITH_TIMEOUT(form.ReceiveThreadCount(), 0, 5000);
        // The status bytes, then the printer's automatic status reply, shown up to its zero byte.
        QTRY_COMPARE(form.ReceivedBytes(), QByteArray("\x12\x00\x00\x0F\x12", 5));
        g_now = T0 + 10;
        form.click("PrinterResetButton");
        QCOMPARE(form.notices(), (QStringList{"Execute command successfully!", "Printer reset successfully!"}));
    }
    QCOMPARE(contentOf(log), QByteArray("# opened 2026-12-15T13:02:11.482+00:00\n"
                                        "2026-12-15T13:02:11.482+00:00 TX 3 1D 61 FF\n"
                                        "2026-12-15T13:02:11.482+00:00 RX 4 12 00 00 0F\n"
                                        "2026-12-15T13:02:11.482+00:00 RX 4 12 00 00 0F\n"
                                        "# 2026-12-15T13:02:11.492+00:00 USB request C0\n"));
}

// A FIFO, a folder or a device as the log: said once, logging stops, the
// console goes on.
void TestPrintTestRecord::sessionLogRefusedTarget()
{
    SimPrinter sim;
    PortKind = PortCom;
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.log");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    for (const QString &target : {fifo, dir.path(), QStringLiteral("/dev/null")}) {
        Console form;
        form.logTo(target);
        form.send("1B 40", true);
        form.send("0A", true);
        const QString reason = target == fifo           ? "Not a regular file (a FIFO)"
                               : target == dir.path()   ? "Is a directory"
                                                         : "Not a regular file (a device)";
        QCOMPARE(form.notices(), (QStringList{"Session log \"" + target + "\" stopped: " + reason,
                                              "Execute command successfully!", "Execute command successfully!"}));
        QVERIFY(!form.check("ConsoleSessionLogToggle")->isChecked());
    }
    const auto sent = [&] {
        const std::vector<std::uint8_t> bytes = sim.printer().received(sim::Line::Serial);
        return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    };
    // The printer reads its line on its own time.
    QTRY_COMPARE(sent(), QByteArray("\x1B\x40\x0A\x1B\x40\x0A\x1B\x40\x0A"));
}

// A log name chosen in the dialog is followed if it is a link; the same name
// remembered for the next window is not: a link put in its place meanwhile
// (into another folder) would choose which file the log appends to.
void TestPrintTestRecord::sessionLogRememberedLinkRefused()
{
    SimPrinter sim;
    PortKind = PortCom;
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("victim") && QDir(dir.path()).mkpath("shared"));
    const QString victim = dir.filePath("victim/notes.txt"), link = dir.filePath("shared/console.log");
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("notes\n");
    }
    QVERIFY(QFile::link(victim, link));
    {
        Console form;
        form.logTo(link);
        form.send("0A", true);
        QCOMPARE(form.notices(), QStringList{"Execute command successfully!"});
    }
    const QByteArray chosen = contentOf(victim);
    QVERIFY(chosen.startsWith("notes\n# opened"));
    {
        Console again;
        QVERIFY(again.check("ConsoleSessionLogToggle")->isChecked());
        again.send("0A", true);
        QCOMPARE(again.logAsked, 0);
        QCOMPARE(again.notices(), (QStringList{"Session log \"" + link + "\" stopped: Is a symbolic link",
                                               "Execute command successfully!"}));
        QVERIFY(!again.check("ConsoleSessionLogToggle")->isChecked());
    }
    QCOMPARE(contentOf(victim), chosen);
    QVERIFY(QFileInfo(link).isSymLink());
}

// The disk fills (a file size limit here, which fails the write the same
// way): the line that failed is reported once, the log stops, the console
// sends and receives on.
void TestPrintTestRecord::sessionLogWriteFails()
{
    SimPrinter sim;
    PortKind = PortCom;
    QTemporaryDir dir;
    const QString log = dir.filePath("full.log");
    Console form;
    form.logTo(log);
    form.click("DisplayButton");
    // Opens the log; a long block makes it larger than Printer.ini, which the
    // limit must not stop from being written.
    form.send("1B 40", true);
    form.send(QString("00 ").repeated(300), true);
    const QByteArray before = contentOf(log);
    QVERIFY(before.startsWith("# opened 2026-12-15T13:02:11.482+00:00\n"
                              "2026-12-15T13:02:11.482+00:00 TX 2 1B 40\n"
                              "2026-12-15T13:02:11.482+00:00 TX 300 00 00 00 "));

    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &old); });
    const rlimit limit{rlim_t(before.size() + 20), old.rlim_max};
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);

    form.send("1B 40", true);
    arrives(form, sim, T0, QByteArray("OK"));
    form.send("0A", true);

    QCOMPARE(form.notices(), (QStringList{"Execute command successfully!", "Execute command successfully!",
                                          "Session log \"" + log + "\" stopped: File too large",
                                          "Execute command successfully!", "Execute command successfully!"}));
    QVERIFY(!form.check("ConsoleSessionLogToggle")->isChecked());
    QCOMPARE(ReadIniValue(m_config->iniPath(), "View", "ConsoleSessionLog"), QStringLiteral("0"));
    QCOMPARE(form.ReceivedBytes(), QByteArray("OK"));
    // The lines before the failure are whole, and no part of a line follows them.
    QCOMPARE(contentOf(log), before);
}

// The disk refuses the log only when it is flushed or closed (a full NFS
// share, a dying USB stick): switching the log off says so, and what the log
// held stays.
void TestPrintTestRecord::sessionLogFlushOrCloseFails_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("fsync") << "fsync";
    QTest::newRow("close") << "close";
}
void TestPrintTestRecord::sessionLogFlushOrCloseFails()
{
    QFETCH(QString, call);
    SimPrinter sim;
    PortKind = PortCom;
    QTemporaryDir dir;
    const QString log = dir.filePath("stick.log");
    Console form;
    form.logTo(log);
    form.send("1B 40", true);
    const QByteArray before = contentOf(log);
    QCOMPARE(before, QByteArray("# opened 2026-12-15T13:02:11.482+00:00\n"
                                "2026-12-15T13:02:11.482+00:00 TX 2 1B 40\n"));
    {
        testsupport::FailingCalls failing(qPrintable(call), dir.path());
        form.check("ConsoleSessionLogToggle")->setChecked(false);
    }
    QCOMPARE(form.notices(), (QStringList{"Execute command successfully!",
                                          "Session log \"" + log + "\" stopped: Input/output error"}));
    QCOMPARE(contentOf(log), before);
}

void TestPrintTestRecord::sessionLogChoiceCancelled()
{
    PortKind = PortNone;
    Console form;
    form.check("ConsoleSessionLogToggle")->setChecked(true); // the dialog answers nothing
    QCOMPARE(form.logAsked, 1);
    QVERIFY(!form.check("ConsoleSessionLogToggle")->isChecked());
    QCOMPARE(ReadIniValue(m_config->iniPath(), "View", "ConsoleSessionLog"), QStringLiteral("0"));
}

// Newest first, a repeat moves up, the view comes back with the input, and
// the list survives the window.
void TestPrintTestRecord::history()
{
    SimPrinter sim;
    PortKind = PortCom;
    const QString file = m_config->path() + "/ConsoleHistory.txt";
    {
        Console form;
        form.check("ConsoleHistoryToggle")->setChecked(true);
        QVERIFY(!form.history()->isHidden());
        form.send("1B 40 ", true);
        form.send("Hello\nNULL", false);
        form.send("1D 49 44 ", true);
        form.send("1B 40 ", true);
        QCOMPARE(form.historyItems(), (QStringList{"Hex: 1B 40 ", "Hex: 1D 49 44 ", "Text: Hello NULL"}));
        QCOMPARE(form.history()->currentIndex(), -1);

        // Chosen: the input as typed, in its view (the box is not converted).
        form.box("CommandCombo")->setPlainText("41");
        form.history()->activated(2);
        QCOMPARE(form.input(), QStringLiteral("Hello\nNULL"));
        QVERIFY(!form.check("HexFormatCheckBox")->isChecked());
        form.history()->activated(1);
        QCOMPARE(form.input(), QStringLiteral("1D 49 44 "));
        QVERIFY(form.check("HexFormatCheckBox")->isChecked());
        QCOMPARE(form.notices().size(), 4);
    }
    QCOMPARE(modeOf(file), 0600);
    m_config->setLanguage("Chinese");
    Console again;
    again.ApplyLanguage("Chinese");
    QCOMPARE(again.historyItems(), (QStringList{"十六进制：1B 40 ", "十六进制：1D 49 44 ", "文本：Hello NULL"}));
}

void TestPrintTestRecord::historyOnlyWhenOn()
{
    SimPrinter sim;
    PortKind = PortCom;
    {
        Console form;
        form.send("1B 40", true);
        QCOMPARE(form.notices(), QStringList{"Execute command successfully!"});
    }
    QVERIFY(!QFileInfo::exists(m_config->path() + "/ConsoleHistory.txt"));
}

// Only an input that sent something is kept: not one whose send failed, nor
// a hex input of line breaks alone, which sends no byte.
void TestPrintTestRecord::historyKeepsWhatWasSent()
{
    const QString file = m_config->path() + "/ConsoleHistory.txt";
    {
        PortKind = PortNone; // the send fails
        Console form;
        form.check("ConsoleHistoryToggle")->setChecked(true);
        form.send("1B 40", true);
        QCOMPARE(form.notices().size(), 1);
        QCOMPARE(form.historyItems(), QStringList{});
    }
    QVERIFY(!QFileInfo::exists(file));
    SimPrinter sim;
    PortKind = PortCom;
    {
        Console form;
        form.send("\n\n", true);
        QCOMPARE(form.notices(), QStringList{"Execute command successfully!"}); // zero bytes, as described
        QCOMPARE(form.historyItems(), QStringList{});
        form.send("1D 49 44", true);
        QCOMPARE(form.historyItems(), QStringList{"Hex: 1D 49 44"});
    }
    QCOMPARE(contentOf(file), QByteArray("# VELTARUtility console history, newest first\nhex 1D 49 44\n"));
}

// The history file is written off the UI thread; when it cannot be written,
// the Notice box says why and the console goes on.
void TestPrintTestRecord::historyNotSavedSaysWhy()
{
    SimPrinter sim;
    PortKind = PortCom;
    const QString file = m_config->path() + "/ConsoleHistory.txt";
    QVERIFY(QDir().mkpath(file)); // a folder in the place of the file
    Console form;
    form.check("ConsoleHistoryToggle")->setChecked(true);
    form.send("1B 40", true);
    QTRY_COMPARE(form.notices().size(), 2);
    QVERIFY2(form.notices().last().startsWith(QStringLiteral("History not saved to \"%1\": ").arg(file)),
             qPrintable(form.notices().last()));
    form.send("1B 41", true);
    QCOMPARE(form.notices().value(2), QStringLiteral("Execute command successfully!"));
    QCOMPARE(form.historyItems(), (QStringList{"Hex: 1B 41", "Hex: 1B 40"}));
}

// A damaged file gives what can be read, and is written whole again at the next send.
void TestPrintTestRecord::damagedHistoryFile()
{
    SimPrinter sim;
    PortKind = PortCom;
    const QString file = m_config->path() + "/ConsoleHistory.txt";
    {
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("\xFF\xFE garbage\nhex 1G\ntext AB\nhex 0A\ntext A");
    }
    Console form;
    form.check("ConsoleHistoryToggle")->setChecked(true);
    QCOMPARE(form.historyItems(), (QStringList{"Text: AB", "Hex: 0A", "Text: A"}));
    form.send("AB", false);
    QTRY_COMPARE(contentOf(file), QByteArray("# VELTARUtility console history, newest first\n"
                                             "text AB\nhex 0A\ntext A\n"));
}

// A long stream at 115200 bit/s on a line without flow control: the host's
// buffer holds about 4 KB (a third of a second of the line), so a reader
// that sleeps while bytes keep coming loses them. Every byte reaches the
// Receive box and the session log, in order. The system's own time: a
// shortened idle pause would hide a reader that sleeps too long.
void TestPrintTestRecord::streamOnLineWithoutFlowControl()
{
    // ThreadSanitizer slows the reader several times over: what is timed
    // here is the program's, not the sanitizer's.
    if (testsupport::UnderThreadSanitizer())
        QSKIP("the line's pace is not kept under ThreadSanitizer");
    constexpr int Count = 256 * 1024;
    setTimeScale(1.0);
    const auto restore = qScopeGuard([] { setTimeScale(0.1); });
    SimPrinter sim(sim::Model::W904II, 115200, sim::SerialFlow::Dropping);
    PortKind = PortCom;
    QTemporaryDir dir;
    const QString log = dir.filePath("stream.log");
    QByteArray expected(Count, Qt::Uninitialized);
    for (int i = 0; i < Count; ++i)
        expected[i] = char(i);
    {
        Console form;
        form.logTo(log);
        form.click("DisplayButton");
        sim.printer().streamOnSerial(Count);
        // The line takes 22.8 s; what is lost never comes, so the time-out ends the wait.
        QTRY_VERIFY_WITH_TIMEOUT(form.ReceivedBytes().size() >= Count, 40000);
        QCOMPARE(sim.printer().serialBytesDropped(), 0u);
        QCOMPARE(form.ReceivedBytes().size(), Count);
        QVERIFY(form.ReceivedBytes() == expected);
        QCOMPARE(form.notices(), QStringList{});
    }
    QByteArray logged;
    for (const QByteArray &line : contentOf(log).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 3 && fields[1] == "RX")
            logged += QByteArray::fromHex(fields.mid(3).join());
    }
    QCOMPARE(logged.size(), Count);
    QVERIFY(logged == expected);
}

QTEST_MAIN(TestPrintTestRecord)
#include "tst_printtestrecord.moc"
