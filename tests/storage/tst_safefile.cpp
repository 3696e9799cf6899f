// Every file this program writes goes through one writer: a failure of any
// kind (full disk, file size limit, a device or FIFO in the file's place)
// leaves what was there and gives the system's reason; the appending writer
// (logs) refuses the same targets and cuts a failed append off again;
// Printer.ini edits are locked and never block on a FIFO.

#include "storage/ConfigFile.h"
#include "storage/SafeFile.h"
#include "support/FailingCalls.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltar;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void put(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(content), content.size());
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// A child's report: 0 when the write failed with `error` and left the old file.
int failedWith(const FileResult &r, int error, const QString &path, const QByteArray &old)
{
    if (r.ok)
        return 10;
    if (r.error != error)
        return 11;
    return contentOf(path) == old ? 0 : 12;
}

} // namespace

class TestSafeFile : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void init() { ::umask(022); }

    // Replaced whole; no temporary file stays behind.
    void replacesWholeFile()
    {
        const QString path = m_dir.filePath("whole.pes");
        put(path, QByteArray(5000, 'o'));
        QVERIFY(WriteFileSafely(path, "new"));
        QCOMPARE(contentOf(path), QByteArray("new"));
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"whole.pes"});
    }

    void modes_data()
    {
        QTest::addColumn<int>("existing"); // -1: a new file
        QTest::addColumn<int>("newMode");
        QTest::addColumn<int>("expected");
        QTest::newRow("new, umask 022") << -1 << int(DefaultFileMode) << 0644;
        QTest::newRow("new, holds the hash") << -1 << int(PrivateFileMode) << 0600;
        QTest::newRow("existing 0600 kept") << 0600 << int(DefaultFileMode) << 0600;
        QTest::newRow("existing 0664 kept") << 0664 << int(DefaultFileMode) << 0664;
        // A file that now holds a secret is its owner's only.
        QTest::newRow("existing 0664 made private") << 0664 << int(PrivateFileMode) << 0600;
        QTest::newRow("existing 0750 made private") << 0750 << int(PrivateFileMode) << 0700;
    }
    void modes()
    {
        QFETCH(int, existing);
        QFETCH(int, newMode);
        QFETCH(int, expected);
        const QString path = m_dir.filePath(QStringLiteral("mode%1").arg(QTest::currentDataTag()));
        if (existing >= 0) {
            put(path, "old");
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existing)), 0);
        }
        QVERIFY(WriteFileSafely(path, "content", mode_t(newMode)));
        QCOMPARE(int(modeOf(path) & 07777), expected);
    }

    // A symbolic link stays a link; the file it points to gets the content.
    void followsSymbolicLink()
    {
        const QString target = m_dir.filePath("real.prn"), link = m_dir.filePath("link.prn");
        put(target, "old");
        QVERIFY(QFile::link(target, link));
        QVERIFY(WriteFileSafely(link, "new"));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contentOf(target), QByteArray("new"));
    }

    // A link into another folder (`ln -s ../victim/secret.txt shared/veltar.prom`):
    // the writer never replaces or appends to the file elsewhere; the
    // appending writer follows a link only when told the user chose it.
    void symbolicLinkIntoAnotherFolder_data()
    {
        QTest::addColumn<QString>("linkTo"); // relative to the shared folder
        QTest::addColumn<bool>("replaced");  // WriteFileSafely writes through it
        QTest::newRow("file in another folder") << "../victim/secret.txt" << false;
        QTest::newRow("file in the same folder, by another name") << "real.txt" << true;
        QTest::newRow("same folder, reached through another") << "../shared/real.txt" << true;
    }
    void symbolicLinkIntoAnotherFolder()
    {
        QFETCH(QString, linkTo);
        QFETCH(bool, replaced);
        QVERIFY(QDir(m_dir.path()).mkpath("victim") && QDir(m_dir.path()).mkpath("shared"));
        const QString victim = m_dir.filePath("victim/secret.txt"), real = m_dir.filePath("shared/real.txt");
        put(victim, "secret");
        put(real, "secret");
        const QString link = m_dir.filePath("shared/veltar.prom");
        QFile::remove(link);
        QVERIFY(QFile::link(linkTo, link));
        const QString pointedTo = QFileInfo(link).canonicalFilePath();

        const FileResult written = WriteFileSafely(link, "metrics");
        QCOMPARE(written.ok, replaced);
        if (!replaced)
            QCOMPARE(written.reason, QStringLiteral("Is a symbolic link to a file in another folder"));
        QCOMPARE(CheckWritableTarget(link).ok, replaced);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(contentOf(pointedTo), replaced ? QByteArray("metrics") : QByteArray("secret"));
        QCOMPARE(contentOf(victim), QByteArray("secret"));

        // A log under a remembered name that is now a link: refused, wherever it points.
        AppendingFile log;
        const FileResult refused = log.open(link);
        QCOMPARE(refused.reason, QStringLiteral("Is a symbolic link"));
        QVERIFY(!log.isOpen());
        // The user chose the link: followed.
        QVERIFY(log.open(link, DefaultFileMode, Links::Follow));
        QVERIFY(log.append("+log"));
        QVERIFY(log.close());
        QVERIFY(contentOf(pointedTo).endsWith("+log"));
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // Anything but a regular file or a new name is refused and stays what it was.
    void refusesSpecialTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("character device") << "device" << "Not a regular file (a device)";
        QTest::newRow("FIFO") << "fifo" << "Not a regular file (a FIFO)";
        QTest::newRow("directory") << "dir" << "Is a directory";
        QTest::newRow("dangling link") << "dangling" << "No such file or directory";
        QTest::newRow("missing folder") << "nofolder" << "No such file or directory";
    }
    void refusesSpecialTargets()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QString path = m_dir.filePath(kind);
        struct stat before {};
        // A device node of the test's own (as /dev/full): a shared /dev is not
        // put at risk should the writer be wrong.
        if (kind == "device" && ::geteuid() == 0)
            QCOMPARE(::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
        else if (kind == "device")
            path = "/dev/null";
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        else if (kind == "dir")
            QVERIFY(QDir().mkdir(path));
        else if (kind == "dangling")
            QVERIFY(QFile::link(m_dir.filePath("nowhere"), path));
        else
            path = m_dir.filePath("missing/x.pes");
        ::lstat(QFile::encodeName(path).constData(), &before);

        const FileResult r = WriteFileSafely(path, "data");
        QVERIFY(!r.ok);
        QCOMPARE(r.reason, reason);
        QCOMPARE(CheckWritableTarget(path).reason, reason);
        AppendingFile appending;
        QCOMPARE(appending.open(path).reason, reason);
        QVERIFY(!appending.isOpen());
        struct stat after {};
        ::lstat(QFile::encodeName(path).constData(), &after);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(!QFileInfo::exists(m_dir.filePath("nowhere")));
    }

    // A file size limit (ulimit -f): the write fails with the system's reason
    // instead of killing the program, and the old file is intact.
    void fileSizeLimit_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("ulimit -f 0") << 0;
        QTest::newRow("limit below the content") << 4096;
    }
    void fileSizeLimit()
    {
        QFETCH(int, limit);
        const QString path = m_dir.filePath("limited.pes");
        const QByteArray old("old settings");
        put(path, old);
        const int status = testsupport::RunInChild([&] {
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit lim{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            const FileResult r = WriteFileSafely(path, QByteArray(10000, 'n'));
            if (r.reason != QLatin1String("File too large"))
                return 13;
            return failedWith(r, EFBIG, path, old);
        });
        QCOMPARE(status, 0);
        QCOMPARE(QDir(m_dir.path()).entryList({"*limited*"}, QDir::Files | QDir::Hidden), QStringList{"limited.pes"});

        // An append that passes the limit fails the same way, and its part that went in is cut off again.
        const int appended = testsupport::RunInChild([&] {
            ::signal(SIGXFSZ, SIG_DFL);
            AppendingFile log;
            if (!log.open(path))
                return 16;
            const rlimit lim{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &lim);
            const FileResult r = log.append(QByteArray(10000, 'n'));
            if (r.reason != QLatin1String("File too large"))
                return 13;
            return failedWith(r, EFBIG, path, old);
        });
        QCOMPARE(appended, 0);
    }

    // Appends go after what the file holds; a new file takes the mode asked for.
    void appends()
    {
        const QString path = m_dir.filePath("session.log"), fresh = m_dir.filePath("fresh.log");
        put(path, "old\n");
        AppendingFile log;
        QVERIFY(log.open(path));
        QVERIFY(log.append("one\n"));
        QVERIFY(log.append("two\n"));
        QVERIFY(log.close());
        QCOMPARE(contentOf(path), QByteArray("old\none\ntwo\n"));
        QVERIFY(!log.append("late\n"));

        QVERIFY(log.open(fresh, PrivateFileMode));
        QVERIFY(log.append("x"));
        QCOMPARE(int(modeOf(fresh) & 07777), 0600);
        QCOMPARE(contentOf(fresh), QByteArray("x"));
    }

    // A full disk: a 4 KiB tmpfs in a mount namespace of a child (root only).
    // Neither a replacement nor an append leaves a piece of itself behind.
    void fullDisk()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a tmpfs needs root");
        const QString mountPoint = m_dir.filePath("tiny");
        QVERIFY(QDir().mkdir(mountPoint));
        const QString path = mountPoint + "/settings.pes";
        const int status = testsupport::RunInChild([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=4k") != 0)
                return 77;
            const QByteArray old(100, 'o');
            {
                QFile f(path);
                if (!f.open(QIODevice::WriteOnly) || f.write(old) != old.size())
                    return 14;
            }
            AppendingFile log;
            if (!log.open(path))
                return 16;
            const FileResult appended = log.append(QByteArray(64 * 1024, 'n'));
            if (appended.reason != QLatin1String("No space left on device") || contentOf(path) != old)
                return 17;
            const FileResult r = WriteFileSafely(path, QByteArray(64 * 1024, 'n'));
            if (r.reason != QLatin1String("No space left on device"))
                return 13;
            const int verdict = failedWith(r, ENOSPC, path, old);
            // No temporary file left to fill the disk.
            return verdict != 0 ? verdict : QDir(mountPoint).entryList(QDir::Files | QDir::Hidden).size() == 1 ? 0 : 15;
        });
        if (status == 77)
            QSKIP("no mount namespace here");
        QCOMPARE(status, 0);
    }

    // The disk says no only when the data is flushed or the file closed (a
    // full NFS share, a dying USB stick): the writer reports the system's
    // reason and keeps the old file, Printer.ini too, and leaves no temporary
    // file; a session log's close reports it as well.
    void fsyncOrCloseFails_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("writer");
        for (const char *call : {"fsync", "close"}) {
            for (const char *writer : {"replace", "Printer.ini", "append"})
                QTest::addRow("%s, %s", call, writer) << QString(call) << QString(writer);
        }
    }
    void fsyncOrCloseFails()
    {
        QFETCH(QString, call);
        QFETCH(QString, writer);
        QTemporaryDir dir;
        const QString path = dir.filePath(writer == "Printer.ini" ? "Printer.ini" : "target");
        const QByteArray old("[Printer]\nLanguage=English\n");
        put(path, old);
        FileResult r;
        if (writer == "append") {
            AppendingFile log;
            QVERIFY(log.open(path));
            QVERIFY(log.append("line\n"));
            testsupport::FailingCalls failing(qPrintable(call), dir.path());
            r = log.close();
            QVERIFY(!log.isOpen());
        } else {
            testsupport::FailingCalls failing(qPrintable(call), dir.path());
            r = writer == "replace" ? WriteFileSafely(path, "new")
                                    : WriteIniValue(path, "Printer", "Language", "Chinese");
        }
        QVERIFY(!r.ok);
        QCOMPARE(r.error, EIO);
        QCOMPARE(r.reason, QStringLiteral("Input/output error"));
        QCOMPARE(contentOf(path), writer == "append" ? old + "line\n" : old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
    }

    // ---- Printer.ini --------------------------------------------------------

    // A FIFO in Printer.ini's place is neither waited on nor replaced.
    void iniFifoDoesNotBlock()
    {
        const QString path = m_dir.filePath("fifo.ini");
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        const int status = testsupport::RunInChild([&] {
            ::alarm(5); // a blocking open would never return
            if (!ReadIniValue(path, "Printer", "Language").isNull())
                return 1;
            const FileResult r = WriteIniValue(path, "Printer", "Language", "Chinese");
            return !r.ok && r.reason == QLatin1String("Not a regular file (a FIFO)") ? 0 : 2;
        });
        QCOMPARE(status, 0);
        QVERIFY(S_ISFIFO(modeOf(path)));
    }

    // Two processes editing different keys at once: every edit survives.
    void concurrentIniEdits()
    {
        const QString path = m_dir.filePath("Printer.ini");
        put(path, "; kept\n[Printer]\nLanguage=English\n");
        constexpr int Rounds = 60;
        auto editor = [&](const QString &key) {
            return [&path, key] {
                for (int i = 0; i < Rounds; ++i) {
                    if (!WriteIniValue(path, "Ports", key + QString::number(i), "/dev/tty" + QString::number(i)))
                        return 1;
                }
                return 0;
            };
        };
        // Forked by hand: the child edits while this process does.
        const pid_t other = ::fork();
        if (other == 0)
            ::_exit(editor("A")());
        const int b = editor("B")();
        int statusA = -1;
        ::waitpid(other, &statusA, 0);
        QCOMPARE(b, 0);
        QCOMPARE(statusA, 0); // exited with 0
        const QByteArray content = contentOf(path);
        for (int i = 0; i < Rounds; ++i) {
            for (const char *key : {"A", "B"})
                QCOMPARE(IniValue(content, "Ports", key + QString::number(i)), "/dev/tty" + QString::number(i));
        }
        QVERIFY(content.startsWith("; kept\n[Printer]\nLanguage=English\n"));
    }

    // A file whose text cannot be read is never replaced by a new one.
    void unreadableIniKept()
    {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        const QString path = m_dir.filePath("locked.ini");
        put(path, "[Printer]\nLanguage=English\n");
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0200), 0);
        QVERIFY(!WriteIniValue(path, "Printer", "Language", "Chinese"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        QCOMPARE(contentOf(path), QByteArray("[Printer]\nLanguage=English\n"));
    }
};

QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safefile.moc"
