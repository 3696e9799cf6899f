// The settings password: stored only as a salted hash, compared exactly.

#include "eeprom/SettingsPassword.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace veltar;

class TestSettingsPassword : public QObject {
    Q_OBJECT

private slots:
    void factoryPassword_data()
    {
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
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("plain text") << QByteArray("harbour582");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("bad base64") << QByteArray("pbkdf2-sha256$1000$!!$!!");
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
        QCOMPARE(ReadSettingsPasswordHash(ini), DefaultSettingsPasswordHash());
        QVERIFY(WriteSettingsPassword(ini, QStringLiteral("Kiosk-7 Ω")));
        const QByteArray stored = ReadSettingsPasswordHash(ini);
        QVERIFY(VerifySettingsPassword(QStringLiteral("Kiosk-7 Ω"), stored));
        QVERIFY(!VerifySettingsPassword(QStringLiteral("harbour582"), stored));
        QFile f(ini);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(!f.readAll().contains("Kiosk-7"));
        // A fresh salt every time.
        QVERIFY(HashSettingsPassword(QStringLiteral("x")) != HashSettingsPassword(QStringLiteral("x")));
    }
};

QTEST_GUILESS_MAIN(TestSettingsPassword)
#include "tst_settingspassword.moc"
