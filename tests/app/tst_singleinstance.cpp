// One program per user: a second start ends at once and brings the first
// forward; a lock left by a program that died does not stop the next start.

#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "ui/Tray.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include <unistd.h>

using namespace veltar;

namespace {

// Joins the process id and a running counter, so process 4711 gets veltar-test-4711-1, then
// veltar-test-4711-2. Tests in one run never share a lock or socket, and neither do test processes
// running at the same time.
QString uniqueName()
{
    static int counter = 0;
    return QStringLiteral("veltar-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

// Waits at most 200 ms and sends nothing; the connection closes when the socket goes out of scope.
// Callers repeat it until a program has begun to listen.
bool serverReachable(const QString &serverName)
{
    QLocalSocket socket;
    socket.connectToServer(serverName);
    return socket.waitForConnected(200);
}

// Removes what a killed program leaves in the temporary directory.
void removeLeftovers(const QString &serverName)
{
    // Expects the name with the user id already appended, not the bare instance name. Removing a
    // file that isn't there merely returns false, which is ignored.
    QFile::remove(QDir(QDir::tempPath()).filePath(serverName + QStringLiteral(".lock")));
    QLocalServer::removeServer(serverName);
}

// Sets VELTAR_INSTANCE_NAME for this process while it lives.
struct InstanceName {
    explicit InstanceName(const QString &name) { qputenv("VELTAR_INSTANCE_NAME", name.toLocal8Bit()); }
    // Unsets the variable instead of restoring an earlier value, so two of these must not be
    // nested.
    ~InstanceName() { qunsetenv("VELTAR_INSTANCE_NAME"); }
};

} // namespace

// The first test holds both instances in this process and can watch the window directly; the
// others run the built program as child processes, so that it can be killed or its exit code read.
class tst_SingleInstance : public QObject {
    Q_OBJECT

private slots:
    void secondInstanceActivatesFirst();
    void secondProgramEnds();
    void lockOfDeadProgramIsTakenOver();
    void reasonOnStandardError_data();
    void reasonOnStandardError();

private:
    QString programPath() const;
    void startProgram(QProcess &process, const QString &name, const QString &configDir,
                      QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel) const;
};

QString tst_SingleInstance::programPath() const
{
    QString dir = qEnvironmentVariable("VELTAR_BIN_DIR");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
    return QDir(dir).filePath(QStringLiteral("VELTARUtility"));
}

void tst_SingleInstance::startProgram(QProcess &process, const QString &name, const QString &configDir,
                                      QProcess::ProcessChannelMode mode) const
{
    // Starts from the inherited environment, so library paths and the like reach the child; the
    // three inserts replace any values already there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VELTAR_INSTANCE_NAME"), name);
    env.insert(QStringLiteral("VELTAR_CONFIG_DIR"), configDir);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(mode);
    // Returns before the child is running, so callers must wait for the start or the finish
    // themselves.
    process.start(programPath(), {});
}

void tst_SingleInstance::secondInstanceActivatesFirst()
{
    InstanceName name(uniqueName());
    testsupport::ConfigDir config(QStringLiteral("English"));
    SetTrayAvailableOverride(false);

    TMainForm form;
    // Held by pointer so the test can destroy it midway. It is declared after the form its
    // callback refers to, and therefore goes first on every way out.
    auto first = std::make_unique<SingleInstance>();
    QVERIFY(first->tryAcquire());
    QVERIFY(first->listen([&form] { form.BringToFront(); }));
    QVERIFY(QFile::exists(first->lockPath()));
    QVERIFY(first->lockPath().startsWith(QDir::tempPath()));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Minimised beforehand, as otherwise the activation would have no visible effect to check.
    form.showMinimized();
    QTRY_VERIFY(form.isMinimized());

    {
        SingleInstance second;
        QVERIFY(!second.tryAcquire());
        QVERIFY(second.activateRunning());
    }
    // Both ends live in this thread, so the check keeps the event loop turning while it waits for
    // the callback to take effect.
    QTRY_VERIFY(!form.isMinimized());
    QVERIFY(form.isVisible());

    // Once the first is gone, the name is free again.
    const QString lock = first->lockPath();
    first.reset();
    QVERIFY(!QFile::exists(lock));
    SingleInstance again;
    QVERIFY(again.tryAcquire());
    SetTrayAvailableOverride(std::nullopt);
}

void tst_SingleInstance::secondProgramEnds()
{
    QVERIFY2(QFile::exists(programPath()), qPrintable(programPath()));
    const QString name = uniqueName();
    // Must match the name the program builds itself: for user 1000, veltar-test-4711-1 becomes
    // veltar-test-4711-1-1000.
    const QString serverName = name + QLatin1Char('-') + QString::number(::getuid());
    QTemporaryDir config;

    QProcess first;
    startProgram(first, name, config.path());
    QVERIFY(first.waitForStarted());
    // Without this wait the two programs would race, and the second might take the lock.
    QTRY_VERIFY_WITH_TIMEOUT(serverReachable(serverName), 10000);

    QProcess second;
    startProgram(second, name, config.path());
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(serverReachable(serverName));
    first.kill();
    QVERIFY(first.waitForFinished(5000));
    removeLeftovers(serverName);
}

void tst_SingleInstance::lockOfDeadProgramIsTakenOver()
{
    const QString name = uniqueName();
    const QString serverName = name + QLatin1Char('-') + QString::number(::getuid());
    QTemporaryDir config;

    QProcess dead;
    startProgram(dead, name, config.path());
    QVERIFY(dead.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(serverReachable(serverName), 10000);
    dead.kill(); // no chance to release the lock or the socket
    QVERIFY(dead.waitForFinished(5000));
    const QString lock = QDir(QDir::tempPath()).filePath(serverName + QStringLiteral(".lock"));
    // Proves the stale lock is really there; otherwise the next start would succeed without
    // testing a takeover.
    QVERIFY(QFile::exists(lock));

    QProcess next;
    startProgram(next, name, config.path());
    QVERIFY(next.waitForStarted());
    // A socket file left by the dead program refuses connections, so success here means the new
    // one is listening.
    QTRY_VERIFY_WITH_TIMEOUT(serverReachable(serverName), 10000);
    QCOMPARE(next.state(), QProcess::Running);

    // And it is the one that now turns later starts away.
    QProcess later;
    startProgram(later, name, config.path());
    QVERIFY(later.waitForFinished(10000));
    QCOMPARE(later.exitCode(), 0);
    QCOMPARE(next.state(), QProcess::Running);

    next.terminate();
    if (!next.waitForFinished(5000)) {
        next.kill();
        next.waitForFinished(5000);
    }
    removeLeftovers(serverName);
}

void tst_SingleInstance::reasonOnStandardError_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");

    // The lock file would lie in a folder that does not exist.
    QTest::newRow("slash in the name") << uniqueName() + QStringLiteral("/x") << "no single-instance lock";
    // The lock can be made, but the socket path is longer than a socket name may be.
    QTest::newRow("name over the socket limit") << uniqueName() + QString(120, QLatin1Char('n'))
                                                << "cannot listen on";
}

void tst_SingleInstance::reasonOnStandardError()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir config;

    // The program still starts, and says on standard error why it cannot
    // keep to one instance.
    QProcess program;
    startProgram(program, name, config.path(), QProcess::SeparateChannels);
    QVERIFY(program.waitForStarted());
    QByteArray errors;
    // Each read empties the channel and the macro evaluates its condition repeatedly, so the
    // output is accumulated; a message arriving in pieces is still found.
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError()).contains(reason.toUtf8()), 10000);
    QVERIFY2(errors.contains(name.toUtf8()), errors.constData());
    QCOMPARE(program.state(), QProcess::Running);

    program.kill();
    QVERIFY(program.waitForFinished(5000));
    removeLeftovers(name + QLatin1Char('-') + QString::number(::getuid()));
}

QTEST_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
