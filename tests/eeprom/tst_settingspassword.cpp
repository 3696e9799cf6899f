// The settings password: stored only as a salted hash, compared exactly.

#include "eeprom/SettingsPassword.h"
#include "storage/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace veltar;

// Lets a PasswordChange be stored in a QVariant, which is how QtTest keeps the column of that type
// in changeNeedsCurrentPassword_data. The macro has to stand outside every namespace and before
// the first use.
Q_DECLARE_METATYPE(PasswordChange)

class TestSettingsPassword : public QObject {
    Q_OBJECT

private slots:
    void factoryPassword_data()
    {
        // Apart from the exact text, each row differs in one way: letter case, nothing typed, one
        // character too many or one too few. The trailing blank shows that the input is not
        // trimmed before it is compared.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exact") << "harbour582" << true;
        QTest::newRow("other case") << "Harbour582" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("trailing blank") << "harbour582 " << false;
        QTest::newRow("prefix") << "harbour58" << false;
    }
    void factoryPassword()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QCOMPARE(VerifySettingsPassword(typed, DefaultSettingsPasswordHash()), accepted);
    }

    void damagedStoredFormMatchesNothing_data()
    {
        // The right factory password is typed for every row, so only the damaged stored form can
        // cause the refusal.
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("plain text") << QByteArray("harbour582");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("bad base64") << QByteArray("pbkdf2-sha256$1000$!!$!!");
        // The replacement has to find its text in the default hash. If the iteration count of the
        // default changes, nothing is replaced, the hash stays valid and this row fails until the
        // number here is adapted.
        QTest::newRow("zero iterations") << DefaultSettingsPasswordHash().replace("$600000$", "$0$");
        QTest::newRow("other scheme") << DefaultSettingsPasswordHash().replace("pbkdf2-sha256", "md5");
    }
    void damagedStoredFormMatchesNothing()
    {
        QFETCH(QByteArray, stored);
        QVERIFY(!VerifySettingsPassword(QStringLiteral("harbour582"), stored));
    }

    // An administrator's new password replaces the factory one; the file holds no plain text.
    void changedPasswordInIni()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath("Printer.ini");
        // With no file yet, the reader falls back on the factory hash, so a new installation has a
        // password from the start.
        QCOMPARE(ReadSettingsPasswordHash(ini), DefaultSettingsPasswordHash());
        // The last character is outside ASCII, so hashing and checking must both turn the text
        // into bytes in the same way.
        QVERIFY(WriteSettingsPassword(ini, QStringLiteral("Kiosk-7 Ω")));
        const QByteArray stored = ReadSettingsPasswordHash(ini);
        QVERIFY(VerifySettingsPassword(QStringLiteral("Kiosk-7 Ω"), stored));
        QVERIFY(!VerifySettingsPassword(QStringLiteral("harbour582"), stored));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Only the ASCII part is searched for, because its bytes are the same in Latin-1, UTF-8
        // and the local encoding.
        QVERIFY(!f.readAll().contains("Kiosk-7"));
        // A fresh salt every time.
        QVERIFY(HashSettingsPassword(QStringLiteral("x")) != HashSettingsPassword(QStringLiteral("x")));
    }

    // Replacing the password needs the current one; a stored value that is
    // not a hash is refused, never taken as the factory password. A refused
    // change leaves the file byte for byte.
    void changeNeedsCurrentPassword_data()
    {
        QTest::addColumn<QByteArray>("ini"); // empty: no file
        QTest::addColumn<QString>("current");
        QTest::addColumn<PasswordChange>("outcome");
        // The hash is made when the table is built and has a new salt on each run, so this content
        // differs from run to run. The test therefore compares the file with the column and not
        // with a fixed text.
        const QByteArray kiosk = "[Security]\nSettingsPassword=" + HashSettingsPassword("Kiosk-7") + "\n";
        QTest::newRow("factory, right") << QByteArray() << "harbour582" << PasswordChange::Changed;
        QTest::newRow("factory, wrong") << QByteArray() << "harbour" << PasswordChange::WrongCurrent;
        QTest::newRow("set, right") << kiosk << "Kiosk-7" << PasswordChange::Changed;
        QTest::newRow("set, factory typed") << kiosk << "harbour582" << PasswordChange::WrongCurrent;
        // A key that is present but empty is not the same as a missing file: it counts as
        // malformed and does not bring the factory password back.
        QTest::newRow("empty value") << QByteArray("[Security]\nSettingsPassword=\n") << "harbour582"
                                     << PasswordChange::MalformedStored;
        QTest::newRow("plain text value") << QByteArray("[Security]\nSettingsPassword=harbour582\n") << "harbour582"
                                          << PasswordChange::MalformedStored;
        // Scheme and iteration count take 21 characters with their separators, so 40 characters
        // still begin like a real hash. Looking at the beginning alone would not be enough to
        // refuse it.
        QTest::newRow("cut short") << "[Security]\nSettingsPassword=" + DefaultSettingsPasswordHash().left(40) + "\n"
                                   << "harbour582" << PasswordChange::MalformedStored;
    }
    void changeNeedsCurrentPassword()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, current);
        QFETCH(PasswordChange, outcome);
        QTemporaryDir dir;
        const QString path = dir.filePath("Printer.ini");
        // For the rows with an empty ini no file is created, which is the state in which the
        // factory password applies.
        if (!ini.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        const PasswordChangeResult result = ChangeSettingsPassword(path, current, QStringLiteral("New-1"));
        QCOMPARE(result.outcome, outcome);
        if (outcome == PasswordChange::Changed) {
            QVERIFY(VerifySettingsPassword(QStringLiteral("New-1"), ReadSettingsPasswordHash(path)));
        } else {
            QFile f(path);
            // A file that cannot be opened counts as empty. For the refused change without a file,
            // this checks that no content was written.
            QCOMPARE(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), ini);
        }
        // A malformed value must also fail when the settings are unlocked, not only when the
        // password is changed.
        if (outcome == PasswordChange::MalformedStored)
            QVERIFY(!VerifySettingsPassword(QStringLiteral("harbour582"), ReadSettingsPasswordHash(path)));
    }

    // The file that holds the hash is its owner's only: created 0600, and an
    // existing one that others could read (0640, 0644) becomes 0600.
    void hashFileMode()
    {
        // With this mask a file created in the usual way gets 0666 without 022, that is 0644, so a
        // mode of 0600 can only come from the code under test. The mask belongs to the whole
        // process and is put back at the end.
        const mode_t oldMask = ::umask(022);
        QTemporaryDir dir;
        // The folder "new" does not exist yet, so the writer has to create it as well.
        const QString fresh = dir.filePath("new/Printer.ini");
        QVERIFY(WriteSettingsPassword(fresh, QStringLiteral("a")));
        // The mask keeps the owner, group and other digits of Qt's permissions. It drops the
        // second digit, the User flags, which Qt fills in for the current user.
        QCOMPARE(QFileInfo(fresh).permissions() & QFile::Permissions(0x7077),
                 QFile::ReadOwner | QFile::WriteOwner);
        const QString shared = dir.filePath("Printer.ini");
        QFile f(shared);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // This makes the file 0644, readable by everyone, before the password is written into it.
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(WriteSettingsPassword(shared, QStringLiteral("a")));
        QCOMPARE(QFileInfo(shared).permissions() & QFile::Permissions(0x7077),
                 QFile::ReadOwner | QFile::WriteOwner);
        // A later edit of another key (the language) keeps it so.
        QVERIFY(WriteIniValue(shared, QStringLiteral("Printer"), QStringLiteral("Language"), QStringLiteral("English")));
        QCOMPARE(QFileInfo(shared).permissions() & QFile::Permissions(0x7077),
                 QFile::ReadOwner | QFile::WriteOwner);
        ::umask(oldMask);
    }

    // `VELTARUtility --set-settings-password` as an administrator runs it:
    // current password, then the new one, one line each on standard input.
    void commandLine_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("shell"); // run before the program (a file size limit)
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // There is no Security section, so the factory password is the current one. The other
        // sections are there to show that a change keeps them.
        const QByteArray language = "[Printer]\nLanguage=Chinese\n[Ports]\nCOM1=/dev/ttyUSB0\n";
        QTest::newRow("right current password") << language << QByteArray("harbour582\nNew-1\n") << "" << 0
                                                << "Settings password changed in ";
        QTest::newRow("no current password") << language << QByteArray("New-1\nNew-1\n") << "" << 1
                                             << "The current password is wrong; nothing changed.";
        // The current password is right here, but the input ends before a new one. The program
        // must report that and not store an empty password.
        QTest::newRow("only one line") << language << QByteArray("harbour582\n") << "" << 1
                                       << "No password given; nothing changed.";
        QTest::newRow("malformed stored value") << language + "[Security]\nSettingsPassword=x\n"
                                                << QByteArray("harbour582\nNew-1\n") << "" << 1
                                                << "is not a password hash; nothing changed.";
        // The shell closes its standard input before it starts the program, so the program
        // inherits a closed descriptor, which is not the same as an empty input.
        QTest::newRow("standard input closed") << language << QByteArray("harbour582\nNew-1\n") << "exec 0<&-; " << 1
                                               << "Standard input is closed";
        QTest::newRow("ulimit -f 0") << language << QByteArray("harbour582\nNew-1\n") << "ulimit -f 0; " << 1
                                     << ": File too large; nothing changed.";
    }
    void commandLine()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QByteArray, input);
        QFETCH(QString, shell);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // The variable names the directory of the programs; without it, the bin directory beside
        // that of the test is used.
        QString bin = qEnvironmentVariable("VELTAR_BIN_DIR");
        if (bin.isEmpty())
            bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
        const QString program = QDir(bin).filePath(QStringLiteral("VELTARUtility"));
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));

        QTemporaryDir dir;
        const QString path = dir.filePath("Printer.ini");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the program at the Printer.ini in the temporary directory, so the settings of the
        // machine are not touched.
        env.insert(QStringLiteral("VELTAR_CONFIG_DIR"), dir.path());
        process.setProcessEnvironment(env);
        // The argument after the script becomes $0, so the program's path needs no quoting inside
        // the script. Because of exec the program takes the place of the shell, keeps its limits
        // and descriptors, and its exit code is the one that QProcess reports.
        process.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), shell + QStringLiteral("exec \"$0\" --set-settings-password"), program});
        QVERIFY(process.waitForStarted());
        process.write(input);
        // Closing the channel gives the program an end of input. Without it, the row with only one
        // line would wait for a second one until the time runs out.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(30000));
        const QString err = QString::fromLocal8Bit(process.readAllStandardError());
        QCOMPARE(process.exitCode(), exitCode);
        // The texts in the table are parts of messages, since the full ones also hold the path of
        // the file. Success is reported on standard error too.
        QVERIFY2(err.contains(message), qPrintable(err));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray after = f.readAll();
        if (exitCode == 0) {
            QVERIFY(VerifySettingsPassword(QStringLiteral("New-1"), ReadSettingsPasswordHash(path)));
            QVERIFY(after.startsWith(ini)); // language and port map kept
        } else {
            // Whatever the reason for the failure, the file must be unchanged to the byte, even
            // when the write itself was cut off by the size limit.
            QCOMPARE(after, ini);
        }
    }
};

QTEST_GUILESS_MAIN(TestSettingsPassword)
#include "tst_settingspassword.moc"
