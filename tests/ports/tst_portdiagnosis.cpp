// Why a port does not open: the text for each cause (from made-up facts), and
// the facts the system gives for a missing, a forbidden and a busy device, and
// for a device whose name another process uses for another device.

#include "link/PortLock.h"
#include "ports/PortDiagnosis.h"
#include "ports/SerialPorts.h"
#include "storage/ConfigFile.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltar;

// Tests how a port name is turned into a device path, what the system reports when that device
// will not open, and how the report is worded in English and Chinese. The table tests hand made-up
// values straight to the code under test. The others build a real situation from environment
// variables, plain files, pseudo-terminals and child processes, then open the port or gather its
// facts and compare the result. The port settings are globals and the environment belongs to the
// whole process, so a test sets up both before it opens or maps a port. Registering PortFacts as a
// metatype lets it travel through a test data column.
Q_DECLARE_METATYPE(PortFacts)

namespace {

// Sets the fields shared by the table rows and leaves the rest at their defaults. A row about a
// group, a holder or a USB device sets those extra fields on its own copy.
PortFacts facts(const QString &name, int kind, PortProblem problem, PortMapping mapping = {})
{
    PortFacts f;
    f.portName = name;
    f.kind = kind;
    f.problem = problem;
    f.mapping = mapping;
    return f;
}

} // namespace

// Qt calls init() before and cleanup() after each test function, and once per row for the tests
// with a table. The temporary folder lasts as long as the test object, so files made by one test
// are still there for the next; a new test should pick file names of its own.
class TestPortDiagnosis : public QObject {
    Q_OBJECT

private:
    // While this object exists, the configuration comes from its folder through VELTAR_CONFIG_DIR.
    // Tests of the normal lookup order reset it first, because that variable would otherwise
    // decide the location.
    std::unique_ptr<testsupport::ConfigDir> m_config;
    QTemporaryDir m_dir;

private slots:
    void init() { m_config = std::make_unique<testsupport::ConfigDir>(QString()); }
    // Runs after a failed test too, so a port mapping or lock folder set by one test cannot
    // redirect the next one. PortKind and the port names are not put back; a test that opens a
    // port sets the ones it needs.
    void cleanup()
    {
        m_config.reset();
        for (const char *v : {"VELTAR_PORT_COM2", "VELTAR_PORT_LPT2", "VELTAR_LOCK_DIR"})
            qunsetenv(v);
    }

    // The expected strings are fragments, not whole messages, since texts() searches for them
    // inside the result. Wording around a fragment can change without touching the table.
    void texts_data()
    {
        QTest::addColumn<PortFacts>("facts");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");

        // The braces give path, source and origin. The default map counts from zero, so COM8
        // stands for ttyS7, and it has no origin to name.
        QTest::newRow("missing, default map")
            << facts("COM8", PortCom, PortProblem::Missing, {"/dev/ttyS7", PortSource::Default, {}})
            << "The device /dev/ttyS7 does not exist. COM8 stands for it by default" << "设备 /dev/ttyS7 不存在";
        QTest::newRow("missing, Printer.ini")
            << facts("COM3", PortCom, PortProblem::Missing, {"/dev/ttyUSB4", PortSource::IniFile, "/etc/x/Printer.ini"})
            << "COM3 is mapped to it in the [Ports] section of /etc/x/Printer.ini" << "/etc/x/Printer.ini 的 [Ports] 节";
        QTest::newRow("missing, environment")
            << facts("LPT2", PortLpt, PortProblem::Missing, {"/tmp/lp", PortSource::Environment, "VELTAR_PORT_LPT2"})
            << "LPT2 is mapped to it by the environment variable VELTAR_PORT_LPT2" << "环境变量 VELTAR_PORT_LPT2";
        // No mapping is given, so the path is empty and the message has to speak of the port name
        // instead of a device.
        QTest::newRow("missing, not a port name")
            << facts("COM9", PortCom, PortProblem::Missing) << "COM9 is not a port name." << "COM9 不是端口名称";
        // USB printers are numbered from 0, so with one found, number 1 would be the second. The
        // lambda is there because usbCount is not a parameter of facts().
        QTest::newRow("missing USB")
            << [] { PortFacts f = facts("usb:1", PortUsb, PortProblem::Missing); f.usbCount = 1; return f; }()
            << "No USB printer number 1 is connected (1 found)" << "未连接编号为 1 的 USB 打印机（找到 1 台）";

        // One object is changed step by step across the next three rows. Each row stores a copy at
        // the moment it is added, so later changes do not reach it, but a field that is not reset
        // carries over into the rows that follow.
        PortFacts denied = facts("COM3", PortCom, PortProblem::NoPermission, {"/dev/ttyUSB0", PortSource::IniFile, "x"});
        denied.group = "dialout";
        denied.user = "tech";
        QTest::newRow("permission, not in group")
            << denied << "it belongs to the group dialout, and the user tech is not a member. Fix: sudo usermod -aG dialout tech"
            << "sudo usermod -aG dialout tech";
        // Being in the group and still denied is possible because a process keeps the groups it
        // got at login. Adding the user again would not help, so the text asks for a new login.
        denied.userInGroup = true;
        QTest::newRow("permission, new login missing")
            << denied << "was added to the group dialout, but this session began before that. Log out and in again."
            << "请注销后重新登录";
        // Here the advice must not be to join the group, as that would put the user into root's
        // group. The user name tech is still set from above.
        denied.userInGroup = false;
        denied.group = "root";
        QTest::newRow("permission, root's device")
            << denied << "Ask the administrator for read and write access for the user tech." << "请管理员";

        PortFacts usbDenied = facts("usb:0", PortUsb, PortProblem::NoPermission, {"/dev/bus/usb/001/004", {}, {}});
        usbDenied.usbId = "1a2b:3c4d";
        QTest::newRow("permission USB: the udev rule")
            << usbDenied << "Permission denied on the USB printer 1a2b:3c4d (/dev/bus/usb/001/004). Fix: install the udev rule 70-veltar-usb-printer.rules"
            << "安装 udev 规则 70-veltar-usb-printer.rules";

        // The holder's process number selects the wording. The name stays minicom in the two rows
        // after this one, yet they expect "another program" for number 0 and "this program" for
        // the test's own number.
        PortFacts busy = facts("COM1", PortCom, PortProblem::Busy, {"/dev/ttyUSB0", {}, {}});
        busy.holderPid = 4242;
        busy.holderName = "minicom";
        QTest::newRow("busy, holder known")
            << busy << "/dev/ttyUSB0 is busy: minicom (PID 4242) holds it. Close that program and try again."
            << "minicom (PID 4242) 正在使用它";
        busy.holderPid = 0;
        QTest::newRow("busy, holder unknown") << busy << "/dev/ttyUSB0 is busy: another program holds it." << "另一个程序";
        busy.holderPid = ::getpid();
        QTest::newRow("busy, this program") << busy << "this program still holds it." << "本程序仍占用它";

        // A claimed USB printer has no holding process to name: holderPid stays unset and the
        // kernel driver takes its place in the text.
        PortFacts claimed = facts("usb:0", PortUsb, PortProblem::Busy);
        claimed.usbId = "1a2b:3c4d";
        claimed.usbDriver = "usblp";
        QTest::newRow("USB claimed by a driver")
            << claimed << "claimed by the kernel driver usblp" << "内核驱动 usblp";
    }

    void texts()
    {
        QFETCH(PortFacts, facts);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        // One call yields both languages, and both are checked, so a cause worded in one language
        // alone fails its row.
        const BiText text = DiagnosisText(facts);
        QVERIFY2(text.en.contains(english), qPrintable(text.en));
        QVERIFY2(text.cn.contains(chinese), qPrintable(text.cn));
    }

    void nothingToSayForAWorkingPort()
    {
        QVERIFY(DiagnosisText(facts("COM1", PortCom, PortProblem::None)).en.isEmpty());
    }

    // ---- the facts the system gives, after a failed open -----------------------

    void missingDevice()
    {
        // The file is never created, so the open fails for want of a device.
        const QString path = m_dir.filePath("ttyUSB7");
        qputenv("VELTAR_PORT_COM2", path.toLocal8Bit());
        PortKind = PortCom;
        ComInfor.PortName = "COM2";
        QVERIFY(!OpenPrinterPort());
        // The facts are gathered after the failed open and without arguments, so the port meant is
        // the one set in the globals above.
        const PortFacts f = CurrentPortFacts();
        QCOMPARE(f.problem, PortProblem::Missing);
        QCOMPARE(f.mapping.path, path);
        QCOMPARE(f.mapping.source, PortSource::Environment);
        QCOMPARE(f.mapping.origin, QStringLiteral("VELTAR_PORT_COM2"));
    }

    // Another process holds the device (flock(1) on it): busy, and that process is named.
    void busyDevice()
    {
        VELTAR_SKIP_PROCESSES_UNDER_TSAN();
        const QString path = m_dir.filePath("lp1");
        // An empty plain file plays the printer device; flock(1) can lock it just as well as a
        // device node.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcess holder;
        // flock(1) opens the file, locks it and runs sleep as its child, which inherits the open
        // descriptor. Either process can therefore be found as the holder, which is why both names
        // are accepted below. The 30 seconds limit how long the lock can outlive a failed test.
        holder.start("flock", {path, "sleep", "30"});
        QVERIFY(holder.waitForStarted());
        // flock(1) holds it once the lock is taken; until then the open may still succeed.
        QTRY_VERIFY(FindHolder(path) != 0);

        qputenv("VELTAR_PORT_LPT2", path.toLocal8Bit());
        PortKind = PortLpt;
        LPTInfor.PortName = "LPT2";
        LPTInfor.PortNumber = 2;
        QTRY_VERIFY(!OpenPrinterPort());
        const PortFacts f = CurrentPortFacts();
        QCOMPARE(f.problem, PortProblem::Busy);
        QVERIFY(f.holderPid != 0);
        QVERIFY2(f.holderName == "flock" || f.holderName == "sleep", qPrintable(f.holderName));
        holder.kill();
        holder.waitForFinished();
    }

    // A container's /dev/pts/N is another terminal than this system's
    // /dev/pts/N (each mount of devpts counts its own), though /proc shows
    // both by the same name: its holder does not hold the virtual printer's
    // line, which stays ready. A holder of the line itself is still found.
    void holderOfTheSameNameElsewhere_data()
    {
        QTest::addColumn<bool>("ownInstance"); // the child mounts its own devpts
        QTest::newRow("same terminal") << false;
        QTest::newRow("same number, another devpts") << true;
    }
    // A child opens the line's path, either on the shared devpts or on one it mounted itself, and
    // reports its descriptor number. The parent then checks whether that child counts as the
    // holder of the line. Comparing names cannot tell the two cases apart, so FindHolder has to
    // compare the devices themselves.
    void holderOfTheSameNameElsewhere()
    {
        QFETCH(bool, ownInstance);
        if (::geteuid() != 0)
            QSKIP("mounting a devpts needs root");
        testsupport::SimPrinter sim;
        const QByteArray line = sim.serialPath().toLocal8Bit();
        QVERIFY(line.startsWith("/dev/pts/"));
        // The prefix "/dev/pts/" is 9 characters long, so "/dev/pts/3" gives 3.
        const int number = line.mid(9).toInt();
        // The first pipe brings the child's answer. Nothing is ever written to the second: the
        // child waits in a read on it, and closing the parent's end lets it go.
        int ready[2];
        int release[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(release), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            int held = -1;
            // The other case needs its own mount namespace with private propagation, or the new
            // devpts would cover /dev/pts for the rest of the system. If a step fails, held stays
            // -1 and the parent skips the row.
            if (!ownInstance) {
                held = ::open(line.constData(), O_RDWR | O_NOCTTY);
            } else if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                       && ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") == 0) {
                // Terminals 0..number of the new instance: the last has the line's number.
                for (int n = 0; n <= number; ++n) {
                    const int master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
                    // A new pseudo-terminal starts locked, and its other side cannot be opened
                    // until the lock is set to 0.
                    int unlock = 0;
                    if (master < 0 || ::ioctl(master, TIOCSPTLCK, &unlock) != 0)
                        ::_exit(77);
                }
                // The same path as in the first case, but it now leads into the child's own
                // devpts.
                held = ::open(line.constData(), O_RDWR | O_NOCTTY);
            }
            // One byte is enough for a small descriptor number, and a negative value reports that
            // nothing was opened.
            const char answer = held >= 0 ? char(held) : char(-1);
            [[maybe_unused]] ssize_t n = ::write(ready[1], &answer, 1);
            char none;
            n = ::read(release[0], &none, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // QCOMPARE and QSKIP return from the function at once, so the clean-up sits in a guard.
        // The release pipe must be closed before waitpid, or the child would go on reading and the
        // parent would wait for ever.
        const auto done = qScopeGuard([&] {
            ::close(release[1]);
            ::close(ready[0]);
            ::waitpid(child, nullptr, 0);
        });
        char held = -1;
        // Blocks until the child has finished its set-up, so the checks below do not run before
        // the line is held. A child that exits early closes the pipe, and the read then returns 0
        // instead of 1.
        QCOMPARE(::read(ready[0], &held, 1), ssize_t(1));
        if (held < 0)
            QSKIP("no devpts of its own here");
        // Both name the line alike; only one is the line.
        const QFileInfo seen(QStringLiteral("/proc/%1/fd/%2").arg(child).arg(int(held)));
        QCOMPARE(seen.symLinkTarget(), sim.serialPath());
        const PortFacts listed = GatherPortFacts(QStringLiteral("COM1"), PortCom);
        // 0 from FindHolder means that nobody holds the line. GatherPortFacts must agree with it
        // in both cases, here without a failed open beforehand.
        if (ownInstance) {
            QCOMPARE(FindHolder(sim.serialPath()), qint64(0));
            QCOMPARE(listed.problem, PortProblem::None);
        } else {
            QCOMPARE(FindHolder(sim.serialPath()), qint64(child));
            QCOMPARE(listed.problem, PortProblem::Busy);
            QCOMPARE(listed.holderPid, qint64(child));
        }
    }

    // A device of root:dialout 0660 opened by a user outside the group (a child
    // that gives up root): permission denied, with the group and the command.
    void forbiddenDevice()
    {
        // Root is needed twice: to give the file its owner and group, and to let the child change
        // to another user.
        if (::geteuid() != 0)
            QSKIP("needs root to make a device that another user may not open");
        const group *dialout = ::getgrnam("dialout");
        if (!dialout)
            QSKIP("no dialout group here");
        const QString path = m_dir.filePath("ttyUSB3");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(::chown(QFile::encodeName(path).constData(), 0, dialout->gr_gid) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0660) == 0);
        // QTemporaryDir makes its folder accessible to its owner alone. Without this the child
        // would be stopped at the folder and never reach the file whose permissions are being
        // tested.
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        // Set before the fork so that the child inherits the mapping.
        qputenv("VELTAR_PORT_LPT2", path.toLocal8Bit());

        int pipeFds[2];
        QVERIFY(::pipe(pipeFds) == 0);
        const pid_t child = ::fork();
        // The child drops the supplementary groups, then the group, then the user; the user must
        // come last because the first two steps need root. It leaves through _exit so that exit
        // handlers inherited from the test process do not run twice.
        if (child == 0) {
            ::close(pipeFds[0]);
            // nobody, with no supplementary groups
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            PortKind = PortLpt;
            LPTInfor.PortName = "LPT2";
            const bool opened = OpenPrinterPort();
            // If the open succeeds against expectation, the word "opened" goes back instead, and
            // the failure message of the parent's check shows it.
            const QByteArray text = opened ? QByteArray("opened") : DiagnosisText(CurrentPortFacts()).en.toUtf8();
            [[maybe_unused]] auto n = ::write(pipeFds[1], text.constData(), size_t(text.size()));
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        QByteArray text;
        char buffer[1024];
        // Reads until end of file, which arrives only because the parent has closed its own copy
        // of the writing end.
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child exits with 3 when it cannot give up root, so this check separates a failed
        // set-up from a wrong message.
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY2(text.contains("Permission denied on " + path.toUtf8() + ": it belongs to the group dialout"),
                 text.constData());
        QVERIFY2(text.contains("sudo usermod -aG dialout nobody"), text.constData());
    }

    // ---- lock files --------------------------------------------------------------

    void lockFileNames_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("lock");
        QTest::newRow("serial") << "/dev/ttyUSB0" << "LCK..ttyUSB0";
        // The leading /dev/ is dropped and the remaining slash becomes an underscore, so a
        // terminal pts/3 cannot be mistaken for a device named 3. Outside /dev the file name alone
        // is used.
        QTest::newRow("pseudo-terminal") << "/dev/pts/3" << "LCK..pts_3";
        QTest::newRow("outside /dev") << "/tmp/x/ttyS0" << "LCK..ttyS0";
    }

    void lockFileNames()
    {
        QFETCH(QString, device);
        QFETCH(QString, lock);
        // The folder need not exist, as the test compares names and opens no port.
        qputenv("VELTAR_LOCK_DIR", "/locks");
        QCOMPARE(portlock::LockFileFor(device), "/locks/" + lock);
    }

    // Written in the UUCP form while held, removed when released.
    void lockHeldWhileOpen()
    {
        qputenv("VELTAR_LOCK_DIR", m_dir.path().toLocal8Bit());
        testsupport::SimPrinter sim;
        PortKind = PortCom;
        QVERIFY(OpenPrinterPort());
        QFile lock(portlock::LockFileFor(sim.serialPath()));
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // The process number is padded on the left to ten characters and ends with a newline: 4242
        // becomes six spaces, 4242 and the newline, 11 bytes in all.
        QCOMPARE(lock.readAll(), QByteArray::number(::getpid()).rightJustified(10, ' ') + '\n');
        lock.close();
        ClosePrinterPort();
        QVERIFY(!lock.exists());
    }

    // ---- where Printer.ini lives -----------------------------------------------------

    // exeDir is relative to the test's folder; "share/VELTARUtility" beside
    // "bin" marks an installed program, whatever the prefix.
    void iniLocation_data()
    {
        // The second column lists the folders to create, the third whether Printer.ini is expected
        // beside the program or in the user's configuration folder.
        QTest::addColumn<QString>("exeDir");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("beside");
        QTest::newRow("build tree") << "build/bin" << QStringList{"build/bin"} << true;
        QTest::newRow("installed to /usr") << "usr/bin" << QStringList{"usr/bin", "usr/share/VELTARUtility"} << false;
        QTest::newRow("installed to ~/.local") << "home/tech/.local/bin"
            << QStringList{"home/tech/.local/bin", "home/tech/.local/share/VELTARUtility"} << false;
        // A share folder alone is not enough; without VELTARUtility in it the program does not
        // count as installed.
        QTest::newRow("a bin without the manuals") << "opt/bin" << QStringList{"opt/bin", "opt/share"} << true;
        QTest::newRow("manuals beside a folder not named bin") << "opt/tools"
            << QStringList{"opt/tools", "opt/share/VELTARUtility"} << true;
        // Nothing is created for this row, so the program's folder does not exist and the file has
        // to go to the user's folder.
        QTest::newRow("folder not writable") << "missing" << QStringList{} << false;
    }

    void iniLocation()
    {
        QFETCH(QString, exeDir);
        QFETCH(QStringList, folders);
        QFETCH(bool, beside);
        QTemporaryDir root;
        for (const QString &folder : folders)
            QVERIFY(QDir(root.path()).mkpath(folder));
        const QString exe = QDir(root.path()).filePath(exeDir);
        m_config.reset(); // no VELTAR_CONFIG_DIR
        const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
        // A fixed value makes the expected path the same on every machine. It is put back before
        // the comparison, which leaves the function when it fails. A variable that was unset comes
        // back empty, which the XDG rules treat alike.
        qputenv("XDG_CONFIG_HOME", "/home/tech/.config");
        const QString path = PrinterIniPathFor(exe);
        qputenv("XDG_CONFIG_HOME", oldXdg);
        QCOMPARE(path, beside ? QDir(exe).filePath("Printer.ini")
                              : QStringLiteral("/home/tech/.config/VELTARUtility/Printer.ini"));
    }

    // ---- one port map for the machine ---------------------------------------------------

    // The machine's Printer.ini (XDG_CONFIG_DIRS, /etc/xdg by default) under the
    // user's: the user's entry wins, the machine's fills in, the first machine
    // folder before the second; the mapping and the diagnosis name the file read.
    void machinePortMapUnderTheUsers_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("origin"); // user, first, second, or empty for the default
        QTest::newRow("machine only") << "" << "COM1=/dev/veltar-test-a" << "" << "/dev/veltar-test-a" << "first";
        QTest::newRow("user over machine") << "COM1=/dev/veltar-test-u" << "COM1=/dev/veltar-test-a" << ""
                                           << "/dev/veltar-test-u" << "user";
        // The user's file exists but has no COM1 entry. Files are merged port by port, so the
        // user's file does not hide the machine's entry.
        QTest::newRow("user maps another port") << "COM2=/dev/veltar-test-u" << "COM1=/dev/veltar-test-a" << ""
                                                << "/dev/veltar-test-a" << "first";
        QTest::newRow("first machine folder first") << "" << "COM1=/dev/veltar-test-a" << "COM1=/dev/veltar-test-b"
                                                    << "/dev/veltar-test-a" << "first";
        QTest::newRow("second machine folder") << "" << "COM3=/dev/x" << "COM1=/dev/veltar-test-b"
                                               << "/dev/veltar-test-b" << "second";
        // No file is written for this row, so COM1 falls back to ttyS0 and the origin is empty.
        QTest::newRow("nobody maps it") << "" << "" << "" << "/dev/ttyS0" << "";
    }

    void machinePortMapUnderTheUsers()
    {
        QFETCH(QString, user);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, path);
        QFETCH(QString, origin);
        QTemporaryDir root;
        const QMap<QString, QString> files{{"user", root.filePath("home/VELTARUtility/Printer.ini")},
                                           {"first", root.filePath("etc/site/VELTARUtility/Printer.ini")},
                                           {"second", root.filePath("etc/xdg/VELTARUtility/Printer.ini")}};
        for (const auto &[name, content] : {std::pair{QStringLiteral("user"), user},
                                            std::pair{QStringLiteral("first"), first},
                                            std::pair{QStringLiteral("second"), second}}) {
            // Empty content means that the file is missing, not that it has an empty [Ports]
            // section.
            if (content.isEmpty())
                continue;
            QVERIFY(QDir().mkpath(QFileInfo(files[name]).path()));
            QFile f(files[name]);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[Printer]\nLanguage=English\n\n[Ports]\n" + content.toUtf8() + "\n");
        }
        m_config.reset(); // no VELTAR_CONFIG_DIR: the machine's files count
        SetPortMapIniFile(files["user"]);
        const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
        // The list is separated by colons and its order is the precedence: etc/site is asked
        // before etc/xdg.
        qputenv("XDG_CONFIG_DIRS", (root.filePath("etc/site") + ':' + root.filePath("etc/xdg")).toLocal8Bit());
        const PortMapping mapping = MapPort(QStringLiteral("COM1"));
        // Gathered while the test's folders are still in force. The environment and the port map
        // file are restored before the first comparison, because a failing one would skip the
        // restoring.
        const BiText diagnosis = DiagnosisText(GatherPortFacts(QStringLiteral("COM1"), PortCom));
        qputenv("XDG_CONFIG_DIRS", oldDirs);
        SetPortMapIniFile(QString());

        QCOMPARE(mapping.path, path);
        QCOMPARE(mapping.origin, origin.isEmpty() ? QString() : files[origin]);
        QCOMPARE(mapping.source, origin.isEmpty() ? PortSource::Default : PortSource::IniFile);
        // The default row is left out because /dev/ttyS0 may exist on the machine running the
        // test, which makes its diagnosis unpredictable.
        if (!origin.isEmpty()) // the device is missing: the text names the file that maps it
            QVERIFY2(diagnosis.en.contains(files[origin]), qPrintable(diagnosis.en));
    }

    // ---- serial adapters by stable name -----------------------------------------------

    // A fixture of /dev and /sys: ttyS0 with a UART, ttyS1 without, an FTDI
    // adapter with a by-id name and an ACM device without one.
    void adaptersGetFreeComNames()
    {
        const QString dev = m_dir.filePath("dev"), sys = m_dir.filePath("sys");
        QDir().mkpath(dev + "/serial/by-id");
        for (const char *node : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM0"}) {
            QFile f(dev + '/' + node);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QString stable = dev + "/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0";
        // The target is relative to the link's own folder: two levels up from serial/by-id is the
        // fixture's dev folder, as with the links udev makes.
        QVERIFY(QFile::link("../../ttyUSB0", stable));
        for (auto [tty, type] : {std::pair{"ttyS0", "4"}, std::pair{"ttyS1", "0"}}) {
            QDir().mkpath(sys + "/class/tty/" + tty);
            QFile f(sys + "/class/tty/" + tty + "/type");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(type);
        }
        m_config.reset(); // one configuration folder at a time
        // The reset above has to come first: assigning directly would build the new object before
        // the old one is destroyed. The language is stored here so that the last check can tell
        // whether it survived the writing of port entries.
        m_config = std::make_unique<testsupport::ConfigDir>(QStringLiteral("English"));
        const SystemRoots roots{dev, sys};

        std::vector<SerialDevice> found = FindSerialDevices(roots);
        // Four nodes give three devices, since ttyS1 has no UART behind it. The checks below rely
        // on the order: built-in port, ACM device, USB adapter.
        QCOMPARE(found.size(), size_t(3));
        QCOMPARE(found[0].path, dev + "/ttyS0");
        QCOMPARE(found[1].path, dev + "/ttyACM0");
        QCOMPARE(found[2].stableName, stable);

        // Fills in comName for each device and records the adapters in Printer.ini. ttyS0 keeps
        // COM1, and the ACM device and the adapter take the next free names, COM2 and COM3.
        AssignComNames(found, roots);
        QCOMPARE(found[0].comName, QStringLiteral("COM1")); // its own UART
        QCOMPARE(found[1].comName, QStringLiteral("COM2")); // ttyS1 has no UART: free
        QCOMPARE(found[2].comName, QStringLiteral("COM3"));
        // The entry holds the by-id link and not ttyUSB0, so COM3 still means this adapter when it
        // is plugged in again and gets another number.
        QCOMPARE(MapPort("COM3").path, stable);
        QCOMPARE(MapPort("COM3").source, PortSource::IniFile);

        // Again: the same names, nothing new written.
        std::vector<SerialDevice> again = FindSerialDevices(roots);
        AssignComNames(again, roots);
        QCOMPARE(again[2].comName, QStringLiteral("COM3"));
        // A second run that failed to recognise its own entries would have given out COM4; it
        // still has its default mapping.
        QCOMPARE(MapPort("COM4").source, PortSource::Default);
        QCOMPARE(ReadLanguage(), QStringLiteral("English")); // the rest of the file stays
    }

private:
    // Reads the value straight from the file on disk, independently of the code under test.
    QString ReadLanguage() const
    {
        return QSettings(PrinterIniPath(), QSettings::IniFormat).value("Printer/Language").toString();
    }
};

// No window system is needed: this form creates a QCoreApplication, which is enough for QProcess
// and the retrying checks.
QTEST_GUILESS_MAIN(TestPortDiagnosis)
#include "tst_portdiagnosis.moc"
