// A window's optional part is remembered in Printer.ini by its toggle, and the
// toggle is found on the accessibility bus by its caption in either language.

#include "ui/ViewToggle.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace veltar;
using testsupport::ConfigDir;

// Each test works on the ini file of its own ConfigDir and drives real toggles against it. A
// toggle writes its state under its key when it is switched, and a later toggle with the same key
// starts from what was written. The other tests cover the caption in both languages and a file
// that can't be written.
class tst_ViewToggle : public QObject {
    Q_OBJECT

private slots:
    void rememberedAcrossWindows();
    void captionFollowsLanguage();
    void unwritableIniKeepsTheToggleWorking();
};

void tst_ViewToggle::rememberedAcrossWindows()
{
    ConfigDir config;
    {
        // This toggle is gone before the next one is made, so the second can know the state only
        // from the file.
        TViewToggle toggle(QStringLiteral("ADChart"), "Chart", "图表");
        QVERIFY(!toggle.isChecked());
        toggle.setChecked(true);
    }
    QFile ini(config.iniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray content = ini.readAll();
    QVERIFY2(content.startsWith("[Printer]"), content.constData()); // the language stays first
    QVERIFY2(content.contains("[View]\nADChart=1\n"), content.constData());
    ini.close();

    TViewToggle again(QStringLiteral("ADChart"), "Chart", "图表");
    QVERIFY(again.isChecked());
    TViewToggle other(QStringLiteral("ConsoleHistory"), "History", "历史");
    QVERIFY(!other.isChecked());

    again.setChecked(false);
    QVERIFY(!ViewOptionOn(QStringLiteral("ADChart")));
}

void tst_ViewToggle::captionFollowsLanguage()
{
    ConfigDir config;
    TViewToggle toggle(QStringLiteral("ConsoleSessionLog"), "Session &Log", "会话日志(&L)");
    // The mnemonic's ampersand is left out of the accessible name but stays in the text.
    QCOMPARE(toggle.accessibleName(), QStringLiteral("Session Log"));
    toggle.ApplyLanguage(QStringLiteral("Chinese"));
    QCOMPARE(toggle.text(), QStringLiteral("会话日志(&L)"));
    QCOMPARE(toggle.accessibleName(), QStringLiteral("会话日志(L)"));
    toggle.ApplyLanguage(QStringLiteral("English"));
    QCOMPARE(toggle.text(), QStringLiteral("Session &Log"));
    QCOMPARE(toggle.accessibleName(), QStringLiteral("Session Log"));
}

void tst_ViewToggle::unwritableIniKeepsTheToggleWorking()
{
    ConfigDir config;
    QFile::remove(config.iniPath());
    // A folder can't be opened for writing as a file, whatever rights the test runs with.
    QVERIFY(QDir().mkdir(config.iniPath())); // a folder where the file should be
    TViewToggle toggle(QStringLiteral("StatusTimeline"), "Chart", "图表");
    // Must be set before the toggle is switched; the test also fails if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("StatusTimeline not remembered")));
    toggle.setChecked(true);
    QVERIFY(toggle.isChecked());
    QVERIFY(!ViewOptionOn(QStringLiteral("StatusTimeline")));
}

QTEST_MAIN(tst_ViewToggle)
#include "tst_viewtoggle.moc"
