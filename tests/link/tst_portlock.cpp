// The locks of a port: UUCP lock files of other programs (live, dead, being
// written, garbage, a stale one this user cannot remove, a live one of
// another user), a hold that lasts across closes and reopens, and locks
// given back after the line hung up.

#include "link/PortLock.h"
#include "link/PrinterLink.h"
#include "ports/PortDiagnosis.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace veltar;
using portlock::LockState;

Q_DECLARE_METATYPE(LockState::Kind)

namespace {

qint64 deadPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

QByteArray uucp(qint64 pid) { return QByteArray::number(pid).rightJustified(10, ' ') + '\n'; }

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeLock(const QString &file, const QByteArray &content, int ageSeconds)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
    f.close();
    timeval now {};
    ::gettimeofday(&now, nullptr);
    const timeval times[2] = {{now.tv_sec - ageSeconds, 0}, {now.tv_sec - ageSeconds, 0}};
    QCOMPARE(::utimes(QFile::encodeName(file).constData(), times), 0);
}

} // namespace

class TestPortLock : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_locks;
    const QString m_device = QStringLiteral("/dev/ttyFAKE9");
    QString lockFile() const { return m_locks.filePath("LCK..ttyFAKE9"); }

private slots:
    void init()
    {
        qputenv("VELTAR_LOCK_DIR", m_locks.path().toLocal8Bit());
        for (const QString &f : QDir(m_locks.path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(m_locks.filePath(f));
    }
    void cleanup()
    {
        ResetPortConfiguration();
        qunsetenv("VELTAR_LOCK_DIR");
        qunsetenv("VELTAR_PORT_COM1");
    }

    // Another program's lock: what it means, and whether this program takes the port.
    void lockFiles_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("age");
        QTest::addColumn<LockState::Kind>("seen");
        QTest::addColumn<bool>("theirs"); // the lock file stays the other program's
        QTest::newRow("live process") << uucp(::getppid()) << 600 << LockState::Held << true;
        QTest::newRow("dead process") << uucp(deadPid()) << 0 << LockState::Free << false;
        QTest::newRow("binary id of a dead process") << QByteArray("\xff\xff\xff\x7f", 4) << 0 << LockState::Free
                                                     << false;
        QTest::newRow("empty, just created") << QByteArray() << 0 << LockState::Held << true;
        QTest::newRow("empty, a minute old") << QByteArray() << 60 << LockState::Free << false;
        QTest::newRow("garbage, just created") << QByteArray("tty?\n") << 1 << LockState::Held << true;
        QTest::newRow("garbage, a minute old") << QByteArray("tty?\n") << 60 << LockState::Free << false;
    }
    void lockFiles()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, age);
        QFETCH(LockState::Kind, seen);
        QFETCH(bool, theirs);
        writeLock(lockFile(), content, age);

        const LockState state = portlock::Inspect(m_device);
        QCOMPARE(state.kind, seen);
        QCOMPARE(state.file, lockFile());
        if (seen == LockState::Held && content.startsWith(' '))
            QCOMPARE(state.pid, qint64(::getppid()));

        const LockState held = portlock::Hold(m_device);
        QCOMPARE(held.kind, theirs ? LockState::Held : LockState::Ours);
        QCOMPARE(contentOf(lockFile()), theirs ? content : uucp(::getpid()));
        // The lock is written whole before it gets its name: no temporary file stays.
        QCOMPARE(QDir(m_locks.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"LCK..ttyFAKE9"});
        portlock::Release(m_device);
        QCOMPARE(QFile::exists(lockFile()), theirs);
    }

    // Temporary lock files that a killed program left (kill -9 between
    // creating and linking one) go on the next hold; those of a program that
    // is writing its lock right now stay.
    void abandonedTemporaryLocksGo()
    {
        writeLock(m_locks.filePath(".LCK.tmp.dead01"), uucp(deadPid()), 0);
        writeLock(m_locks.filePath(".LCK.tmp.empty1"), QByteArray(), 60);
        writeLock(m_locks.filePath(".LCK.tmp.young1"), QByteArray(), 0);
        writeLock(m_locks.filePath(".LCK.tmp.live01"), uucp(::getppid()), 600);
        QCOMPARE(portlock::Hold(m_device).kind, LockState::Ours);
        QDir folder(m_locks.path());
        folder.setSorting(QDir::Name);
        QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden),
                 (QStringList{".LCK.tmp.live01", ".LCK.tmp.young1", "LCK..ttyFAKE9"}));
        portlock::Release(m_device);
    }

    // Under a file size limit of 0 (ulimit -f 0) the lock cannot be written:
    // the program is not killed by SIGXFSZ, holds the port without a lock
    // file (as in a folder it may not write to) and leaves no temporary file.
    void fileSizeLimitLeavesNoTemporary()
    {
        const int status = testsupport::RunInChild([&] {
            const rlimit none{0, 0};
            if (::signal(SIGXFSZ, SIG_DFL) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &none) != 0)
                return 20;
            return portlock::Hold(m_device).kind == LockState::Free ? 0 : 21;
        });
        QCOMPARE(status, 0);
        QCOMPARE(QDir(m_locks.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A stale lock (its process is gone) that this user cannot remove: the
    // open, the diagnosis and the port list all say so and name the file.
    void staleLockThisUserCannotRemove()
    {
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString locks = dir.filePath("locks");
        const QString device = dir.filePath("ttyFAKE9");
        QVERIFY(QDir().mkdir(locks));
        QFile(device).open(QIODevice::WriteOnly);
        QVERIFY(::chmod(QFile::encodeName(device).constData(), 0666) == 0);
        const qint64 dead = deadPid();
        const QString file = locks + "/LCK..ttyFAKE9";
        writeLock(file, uucp(dead), 600);
        const bool root = ::geteuid() == 0;
        // Root may remove anything: the check runs as nobody in a sticky /run/lock-like folder.
        QVERIFY(::chmod(QFile::encodeName(locks).constData(), root ? 01777 : 0555) == 0);
        qputenv("VELTAR_LOCK_DIR", locks.toLocal8Bit());
        qputenv("VELTAR_PORT_COM1", device.toLocal8Bit());

        const int status = testsupport::RunInChild([&] {
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                return 20;
            const LockState state = portlock::Inspect(device);
            if (state.kind != LockState::Stale || state.pid != dead || state.file != file)
                return 21;
            PortKind = PortCom;
            if (OpenPrinterPort())
                return 22;
            if (LastOpenFailure().staleLockFile != file)
                return 23;
            const PortFacts afterOpen = CurrentPortFacts();
            const PortFacts listed = GatherPortFacts(QStringLiteral("COM1"), PortCom);
            if (afterOpen.problem != PortProblem::StaleLock || listed.problem != PortProblem::StaleLock)
                return 24;
            if (PortStateText(listed).en != QLatin1String("stale lock"))
                return 25;
            const QString expected =
                QStringLiteral("%1 is blocked by a stale lock file, %2 (the process %3 that wrote it is gone), "
                               "which this user cannot remove. Fix: sudo rm %2")
                    .arg(device, file)
                    .arg(dead);
            if (DiagnosisText(afterOpen).en != expected || DiagnosisText(listed).en != expected)
                return 26;
            return 0;
        });
        QVERIFY(::chmod(QFile::encodeName(locks).constData(), 0755) == 0);
        QCOMPARE(status, 0);
        QVERIFY(QFile::exists(file));
    }

    // A live lock holder of another user: this user may not signal it
    // (kill(pid, 0) fails with EPERM), and it still holds the port. Run as
    // nobody in a folder where nobody could remove the lock, so that a
    // holder taken for dead would lose its lock.
    void anotherUsersLiveHolder()
    {
        const bool root = ::geteuid() == 0;
        // Root holds the lock and checks as nobody; another user checks a lock of init's.
        const qint64 holder = root ? qint64(::getpid()) : 1;
        if (!root && (::kill(1, 0) == 0 || errno != EPERM))
            QSKIP("no process of another user to name");
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString locks = dir.filePath("locks");
        QVERIFY(QDir().mkdir(locks));
        QVERIFY(::chmod(QFile::encodeName(locks).constData(), 0777) == 0);
        const QString file = locks + "/LCK..ttyFAKE9";
        writeLock(file, uucp(holder), 600);
        qputenv("VELTAR_LOCK_DIR", locks.toLocal8Bit());

        const int status = testsupport::RunInChild([&] {
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                return 20;
            const LockState state = portlock::Inspect(m_device);
            if (state.kind != LockState::Held || state.pid != holder || state.file != file)
                return 21;
            if (portlock::Hold(m_device).kind != LockState::Held)
                return 22;
            return 0;
        });
        QCOMPARE(status, 0);
        QCOMPARE(contentOf(file), uucp(holder));
    }

    // A sequence that closes and reopens the port (download blocks, the
    // data-length switch) keeps it: another program is told it is busy, and
    // another thread of this program waits as for a held port.
    void holdKeepsThePortAcrossReopens()
    {
        testsupport::SimPrinter sim;
        PortKind = PortCom;
        {
            PortHold hold;
            QVERIFY(hold.ok());
            QVERIFY(OpenPrinterPort());
            ClosePrinterPort();
            QCOMPARE(testsupport::OpenCom1AsAnotherProgram(), 0);
            bool otherThreadOpened = true;
            std::thread([&] { otherThreadOpened = OpenComPort("COM1", 38400, 8, 1, "DTR/DSR", "None",
                                                              WriteProfile::Operations) != -1; })
                .join();
            QVERIFY(!otherThreadOpened);
            // The same thread reopens as often as it likes.
            for (int i = 0; i < 3; ++i) {
                QVERIFY(OpenPrinterPort());
                const std::uint8_t lf = 0x0A;
                QVERIFY(SendToPrinter(PortCom, ComInfor.Handle, &lf, 1));
                ClosePrinterPort();
                QVERIFY(IsComClearToSend("COM1"));
            }
            QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, 3, 5000));
        }
        // Given back whole: the next program gets the port.
        QCOMPARE(testsupport::OpenCom1AsAnotherProgram(), 1);
        QVERIFY(sim.printer().waitForReceived(sim::Line::Serial, 6, 5000));
        QCOMPARE(QDir(m_locks.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A successful clear-to-send test is no open failure for the diagnosis.
    void clearToSendNotesNoFailure()
    {
        testsupport::SimPrinter sim;
        OpenFailure earlier;
        earlier.path = QStringLiteral("/dev/earlier");
        earlier.error = ENOENT;
        NoteOpenFailure(earlier);
        QVERIFY(IsComClearToSend("COM1"));
        QCOMPARE(LastOpenFailure().path, QStringLiteral("/dev/earlier"));
        QCOMPARE(LastOpenFailure().error, ENOENT);
    }

    // The line hangs up under an open port (the printer is unplugged): the
    // close gives back the lock file all the same, also at the end of a hold.
    // Named through a symbolic link (/dev/serial/by-id/..., as `veltar ports`
    // maps adapters), the link goes with the device.
    void locksGivenBackAfterHangUp_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("plain open") << false << false;
        QTest::newRow("in a hold") << true << false;
        QTest::newRow("plain open, named by a link that goes") << false << true;
        QTest::newRow("in a hold, named by a link that goes") << true << true;
    }
    void locksGivenBackAfterHangUp()
    {
        QFETCH(bool, held);
        QFETCH(bool, throughLink);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const QString slave = QString::fromLocal8Bit(::ptsname(master));
        QTemporaryDir byId;
        const QString link = byId.filePath("usb-FTDI_FT232R_A1-if00-port0");
        QVERIFY(QFile::link(slave, link));
        qputenv("VELTAR_PORT_COM1", (throughLink ? link : slave).toLocal8Bit());
        const QString lock = portlock::LockFileFor(slave);
        PortKind = PortCom;
        {
            std::unique_ptr<PortHold> hold;
            if (held)
                hold = std::make_unique<PortHold>();
            QVERIFY(OpenPrinterPort());
            QCOMPARE(contentOf(lock), uucp(::getpid()));
            ::close(master);
            QVERIFY(QFile::remove(link));
            QVERIFY(!::isatty(ComInfor.Handle));
            ClosePrinterPort();
        }
        QVERIFY(!QFile::exists(lock));
        // Nothing of the hold stays: the device's next open is not "busy".
        QCOMPARE(QDir(m_locks.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestPortLock)
#include "tst_portlock.moc"
