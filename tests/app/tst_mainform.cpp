// The main window: captions of both languages, the language menu and
// Printer.ini, the clock label, the port refusals of every window opener, the
// menu layout, the window's size and the minimize-to-notification-area rule.

#include "app/ClockPanel.h"
#include "app/DateTimeThread.h"
#include "ui/Language.h"
#include "app/MainForm.h"
#include "ui/Messages.h"
#include "ui/Tray.h"
#include "link/PrinterLink.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QDialog>
#include <QTimer>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolButton>

using namespace veltar;

namespace {

// Records what the main window would open or send instead of doing it.
class RecordingForm : public TMainForm {
public:
    // Names in the order of the calls. Tests compare the complete list, so a window opened twice
    // by one click fails as well.
    QStringList opened;
    // Kept apart from `opened`, so that a test can show that a command opened no window and that
    // an opener sent no command.
    QStringList commands;

protected:
    // The base class is not called, so no real window comes up to block a test. A refused click
    // must leave the list empty, which means that the port check has to happen before this call.
    void openWindow(const QString &name) override { opened << name; }
    void runQuickCommand(const QString &name) override { commands << name; }
};

// Looks the control up by object name among tool buttons, menus, actions and labels, in that
// order. Ampersands stay in the result, so hot keys are compared too. An unknown name gives a
// marker that makes the comparison fail with the name in it.
QString captionOf(const QWidget &form, const QString &name)
{
    if (auto *button = form.findChild<QToolButton *>(name))
        return button->text();
    if (auto *menu = form.findChild<QMenu *>(name))
        return menu->title();
    if (auto *action = form.findChild<QAction *>(name))
        return action->text();
    if (auto *label = form.findChild<QLabel *>(name))
        return label->text();
    return QStringLiteral("<no control %1>").arg(name);
}

// Activates a toolbar button or a menu item by its name.
void activate(QWidget &form, const QString &name)
{
    if (auto *button = form.findChild<QToolButton *>(name)) {
        button->click();
        return;
    }
    // A failed check here returns from this helper alone: the test is marked as failed, but its
    // caller runs on to its own checks.
    auto *action = form.findChild<QAction *>(name);
    QVERIFY2(action, qPrintable(name));
    action->trigger();
}

// A file that cannot be opened and an empty file both give an empty array, so tests that care
// about the difference check QFile::exists() as well.
QByteArray fileContents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// These texts are compared character for character, so a change of wording in the program needs
// the same change here.
const QString NoPortEn = QStringLiteral("Please configurate the printer's port before other operations!");
const QString NoPortCn = QStringLiteral("在进行此操作前请确认端口配置正确！");
const QString LptEn = QStringLiteral("Sorry! This tool doesn't support LPT port!");
// In English the check mark has an LPT text of its own; in Chinese one text serves both cases.
const QString LptCheckMarkEn = QStringLiteral("Sorry! This function doesn't support LPT port!");
const QString LptCn = QStringLiteral("并口模式不支持此功能！");

} // namespace

// Qt Test runs these slots in declaration order, with initTestCase() once at the start and
// cleanup() after each test or data row. The language, port and tray state are global and outlive
// a form, so each test sets the values it depends on.
class tst_MainForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void startupCaptions_data();
    void startupCaptions();
    void chineseMenuItem();
    void englishMenuItemWritesFile();
    void unwritableFileKeepsCaptions();
    void clockFollowsFile();
    void firstStartSpeaksTheSystemLanguage_data();
    void firstStartSpeaksTheSystemLanguage();
    void clockWithoutZone_data();
    void clockWithoutZone();
    void clockPanelDrawsAsALabel_data();
    void clockPanelDrawsAsALabel();
    void handEditedFile();

    void refusals_data();
    void refusals();
    void quickCommands_data();
    void quickCommands();
    void helpKey();
    void exitCloses_data();
    void exitCloses();

    void menuLayout_data();
    void menuLayout();
    void windowFrame_data();
    void windowFrame();
    void portPanel();

    void minimizeWithoutNotificationArea();
    void minimizedWithADialogOpen_data();
    void minimizedWithADialogOpen();
    void minimizeToNotificationArea_data();
    void minimizeToNotificationArea();
    void modalWindowStaysOpenInNotificationArea();
};

void tst_MainForm::initTestCase()
{
    InstallFontSubstitutions();
}

// Runs after each data row too, and also after one that failed, so an early return from a test
// does not carry an override into the next.
void tst_MainForm::cleanup()
{
    SetSystemLanguageOverride(std::nullopt);
    SetTrayAvailableOverride(std::nullopt);
    // The middle click row of minimizeToNotificationArea ends with the icon still shown, and that
    // test expects to find exactly one icon, so none may be left over.
    RemoveTrayIcon();
}

void tst_MainForm::startupCaptions_data()
{
    QTest::addColumn<QString>("fileLanguage"); // "" : no Printer.ini
    QTest::addColumn<QString>("system");       // the system's language
    QTest::addColumn<QString>("current");      // CurrentLanguage afterwards
    QTest::addColumn<bool>("english");

    // In the first two rows the system speaks the other language, which proves that the value in
    // the file wins.
    QTest::newRow("English") << "English" << "Chinese" << "English" << true;
    QTest::newRow("Chinese") << "Chinese" << "English" << "Chinese" << false;
    // Until a language is picked, the system's.
    QTest::newRow("no file, English system") << "" << "English" << "English" << true;
    QTest::newRow("no file, Chinese system") << "" << "Chinese" << "Chinese" << false;
    // A value that is set keeps its meaning, whatever the system speaks.
    QTest::newRow("lower case english") << "english" << "English" << "english" << false;
    // A set value other than the exact "English" gives Chinese captions, while CurrentLanguage
    // keeps the value as it was written: "French" stays "French".
    QTest::newRow("other value") << "French" << "English" << "French" << false;
    QTest::newRow("-1 set") << "-1" << "English" << "-1" << false;
}

void tst_MainForm::startupCaptions()
{
    QFETCH(QString, fileLanguage);
    QFETCH(QString, system);
    QFETCH(QString, current);
    QFETCH(bool, english);
    testsupport::ConfigDir config(fileLanguage);
    SetSystemLanguageOverride(system);
    // A value no row expects, so the comparison below passes only if building the form really sets
    // the language.
    CurrentLanguage = QStringLiteral("stale");

    RecordingForm form;
    QCOMPARE(CurrentLanguage, current);
    QCOMPARE(QFile::exists(config.iniPath()), !fileLanguage.isEmpty()); // starting writes nothing

    // The captions that differ most between the languages, and the odd ones.
    const struct {
        // Object name, English caption, Chinese caption. The ampersands count: "&Check Mark" has a
        // hot key, while "黑标校验(C)" shows its C as plain text.
        const char *name, *en, *cn;
    } rows[] = {
        {"SpeedButton_PortSet", "&Port Setting", "端口设置(&P)"},
        {"SpeedButton_EepromSet", "&Eeprom Set", "Eeprom配置(&E)"},
        {"SpeedButton_PrintTest", "Us&er Command", "用户指令(E)"},
        {"SpeedButton_CheckMark", "&Check Mark", "黑标校验(C)"},
        {"SpeedButton_Monitot", "Status &Monitor", "状态监控(&M)"},
        {"SpeedButton_Exit", "E&xit", "退出(&X)"},
        {"StatusMonitorMenu", "P&rinter Status", "打印机状态(&R)"},
        {"BundlerMenu", "Bundler", "容纸器"},
        {"PrinterClearMenu", "Clear Error", "打印机排错"},
        {"PrinterInformationMenu", "Printer Infor", "打印机信息"},
        {"HelpChmMenu", "VELTARUtility Help", "VELTARUtility 帮助"},
        {"ChineseMenu", "Simple Chinese", "简体中文"},
        {"EepromSetMenu", "Eeprom Set", "Eeprom配置"},
        {"PortPanel", "Port:", "端口:"},
    };
    for (const auto &row : rows)
        QCOMPARE(captionOf(form, QString::fromLatin1(row.name)), QString::fromUtf8(english ? row.en : row.cn));
    // The time that follows changes between runs, so only the prefix is compared.
    QVERIFY(captionOf(form, QStringLiteral("TimePanel"))
                .startsWith(english ? QStringLiteral("Current Time:") : QStringLiteral("时间:")));

    // family() returns the family that was asked for, not the one the system put in its place, so
    // this holds on machines without these fonts.
    QCOMPARE(form.font().family(), english ? QStringLiteral("MS Sans Serif") : QStringLiteral("Arial"));
    auto *englishItem = form.findChild<QAction *>(QStringLiteral("EnglishMenu"));
    auto *chineseItem = form.findChild<QAction *>(QStringLiteral("ChineseMenu"));
    QCOMPARE(englishItem->isChecked(), english);
    QCOMPARE(chineseItem->isChecked(), !english);
    // The Chinese item is hidden in either language, even when it is the checked one.
    QVERIFY(englishItem->isVisible());
    QVERIFY(!chineseItem->isVisible());
    // load() gives a plain int, as QCOMPARE wants the same type on both sides.
    QCOMPARE(PortKind.load(), int(PortNone));
}

void tst_MainForm::chineseMenuItem()
{
    testsupport::ConfigDir config(QStringLiteral("English"));
    RecordingForm form;
    // Set after the form was built, when its port label is already there. The language change has
    // to build the label again from this name, which gives "端口:USB001" below.
    PortDisplayName = QStringLiteral("USB001");

    // The item is hidden, as startupCaptions checks, so its handler is called directly instead of
    // through activate().
    form.ChineseMenuClick();

    QCOMPARE(CurrentLanguage, QStringLiteral("Chinese"));
    // Reads the file again: the choice has to be stored as well as held in CurrentLanguage.
    QCOMPARE(ReadLanguageFromIni(), QStringLiteral("Chinese"));
    // Only here the Eeprom button takes the N hot key.
    QCOMPARE(captionOf(form, QStringLiteral("SpeedButton_EepromSet")), QStringLiteral("Eeprom配置(&N)"));
    QCOMPARE(captionOf(form, QStringLiteral("FileMenu")), QStringLiteral("文件(&F)"));
    QCOMPARE(captionOf(form, QStringLiteral("BundlerRetractMenu")), QStringLiteral("回收"));
    QCOMPARE(captionOf(form, QStringLiteral("PortPanel")), QStringLiteral("端口:USB001"));
    QVERIFY(captionOf(form, QStringLiteral("TimePanel")).startsWith(QStringLiteral("时间:")));
    QCOMPARE(form.font().family(), QStringLiteral("Arial"));
    QVERIFY(form.findChild<QAction *>(QStringLiteral("ChineseMenu"))->isChecked());
    QVERIFY(!form.findChild<QAction *>(QStringLiteral("EnglishMenu"))->isChecked());
}

void tst_MainForm::englishMenuItemWritesFile()
{
    // The braces matter: with parentheses, `config(QString())` would declare a function instead of
    // an object. The empty string stands for no Printer.ini.
    testsupport::ConfigDir config{QString()};
    SetSystemLanguageOverride(QStringLiteral("Chinese"));
    {
        // The block destroys the first form before the second one is built, as in a real restart.
        RecordingForm form;
        QCOMPARE(captionOf(form, QStringLiteral("AboutMenu")), QStringLiteral("关于"));
        PortDisplayName = QStringLiteral("COM3");

        activate(form, QStringLiteral("EnglishMenu"));

        QCOMPARE(CurrentLanguage, QStringLiteral("English"));
        // The whole file is compared, so a new one holds this section and key and nothing else.
        QCOMPARE(fileContents(config.iniPath()), QByteArray("[Printer]\nLanguage=English\n"));
        QCOMPARE(captionOf(form, QStringLiteral("PortPanel")), QStringLiteral("Port:COM3"));
        QVERIFY(captionOf(form, QStringLiteral("TimePanel")).startsWith(QStringLiteral("Current Time:")));
        QCOMPARE(captionOf(form, QStringLiteral("AboutMenu")), QStringLiteral("About"));
        QCOMPARE(captionOf(form, QStringLiteral("SpeedButton_EepromSet")), QStringLiteral("&Eeprom Set"));
        QVERIFY(form.findChild<QAction *>(QStringLiteral("EnglishMenu"))->isChecked());
    }
    // The next start is in English.
    CurrentLanguage = QStringLiteral("-1");
    // CurrentLanguage was just reset and the system override is still Chinese, so English can come
    // only from the file written by the first form.
    RecordingForm next;
    QCOMPARE(CurrentLanguage, QStringLiteral("English"));
    QCOMPARE(captionOf(next, QStringLiteral("SpeedButton_PortSet")), QStringLiteral("&Port Setting"));
}

void tst_MainForm::unwritableFileKeepsCaptions()
{
    testsupport::ConfigDir config{QString()};
    SetSystemLanguageOverride(QStringLiteral("Chinese"));
    RecordingForm form;
    // A directory in the place of the file: it cannot be written.
    QVERIFY(QDir().mkpath(config.iniPath()));
    // Created after the form, so that it holds only what the menu click reports.
    MessageRecorder recorder;

    activate(form, QStringLiteral("EnglishMenu"));

    // The choice counts for the running program although it could not be stored, while the
    // captions, the check marks and the port label stay Chinese.
    QCOMPARE(CurrentLanguage, QStringLiteral("English"));
    // The menu goes on showing the language of the captions.
    QVERIFY(!form.findChild<QAction *>(QStringLiteral("EnglishMenu"))->isChecked());
    QVERIFY(form.findChild<QAction *>(QStringLiteral("ChineseMenu"))->isChecked());
    const auto shown = recorder.messages();
    // size_t, because the size of the recorded messages has that type and QCOMPARE does not mix
    // types.
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].kind, MessageKind::Error);
    QCOMPARE(shown[0].text, QStringLiteral("Unable to write to ") + config.iniPath());
    QCOMPARE(captionOf(form, QStringLiteral("SpeedButton_PortSet")), QStringLiteral("端口设置(&P)"));
    QCOMPARE(captionOf(form, QStringLiteral("PortPanel")), QStringLiteral("端口:"));
}

void tst_MainForm::clockFollowsFile()
{
    testsupport::ConfigDir config(QStringLiteral("Chinese"));
    SetSystemLanguageOverride(QStringLiteral("English"));
    RecordingForm form;
    auto *clock = form.findChild<QLabel *>(QStringLiteral("TimePanel"));
    QVERIFY(clock);
    // Of the values set, only the exact "English" gives the English label;
    // without the file, the system's language does. The window's own
    // language plays no part.
    const struct {
        const char *value;
        const char *prefix;
    } steps[] = {
        {"English", "Current Time:"}, {"english", "时间:"}, {"English", "Current Time:"},
        {"Chinese", "时间:"},         {nullptr, "Current Time:"}, {"Chinese", "时间:"},
    };
    // Neighbouring steps expect different labels, and the first differs from the Chinese start, so
    // a label left over from the step before cannot satisfy a check.
    for (const auto &step : steps) {
        if (step.value) {
            // QSettings writes its changes when it is destroyed at the end of this block, so the
            // file is up to date before the wait begins.
            QSettings ini(config.iniPath(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("Printer/Language"), QString::fromLatin1(step.value));
        } else {
            // A null value stands for removing the file, not for an empty setting.
            QVERIFY(QFile::remove(config.iniPath()));
        }
        const QString prefix = QString::fromUtf8(step.prefix);
        // The form is not told of the change; the clock has to notice it by itself within 2.5
        // seconds. The macro keeps the event loop running meanwhile, without which the label could
        // not be updated.
        QTRY_VERIFY_WITH_TIMEOUT(clock->text().startsWith(prefix), 2500);
        QVERIFY(clock->text().size() > prefix.size()); // followed by the time
    }
    QCOMPARE(CurrentLanguage, QStringLiteral("Chinese"));
}

void tst_MainForm::firstStartSpeaksTheSystemLanguage_data()
{
    QTest::addColumn<QString>("system");
    QTest::addColumn<QByteArray>("file"); // empty: no Printer.ini
    QTest::addColumn<QString>("portSet");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("clock");
    // A file with content but without a Language value: it has to count as no language picked, the
    // same as no file at all.
    const QByteArray noKey("; kiosk 7\n[Ports]\nCOM1=/dev/ttyUSB0\n");
    QTest::newRow("no file, English system") << "English" << QByteArray() << "&Port Setting" << NoPortEn
                                             << "Current Time:";
    QTest::newRow("no file, Chinese system") << "Chinese" << QByteArray() << "端口设置(&P)" << NoPortCn << "时间:";
    QTest::newRow("no Language, English system") << "English" << noKey << "&Port Setting" << NoPortEn
                                                 << "Current Time:";
    QTest::newRow("no Language, Chinese system") << "Chinese" << noKey << "端口设置(&P)" << NoPortCn << "时间:";
}

// The first day of an installed program: no language picked yet. Captions,
// messages and the clock speak the system's language, and the file stays as
// it was until the user picks one.
void tst_MainForm::firstStartSpeaksTheSystemLanguage()
{
    QFETCH(QString, system);
    QFETCH(QByteArray, file);
    QFETCH(QString, portSet);
    QFETCH(QString, message);
    QFETCH(QString, clock);
    testsupport::ConfigDir config{QString()};
    if (!file.isEmpty())
        QVERIFY(config.writeIni(file));
    SetSystemLanguageOverride(system);
    MessageRecorder recorder;

    RecordingForm form;
    QCOMPARE(CurrentLanguage, system);
    QCOMPARE(captionOf(form, QStringLiteral("SpeedButton_PortSet")), portSet);
    // Without a port this menu item is refused, which yields one message whose language can be
    // checked.
    PortKind = PortNone;
    activate(form, QStringLiteral("ADConverterMenu"));
    const auto shown = recorder.messages();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].text, message);
    auto *timePanel = form.findChild<QLabel *>(QStringLiteral("TimePanel"));
    // Waits for more than the prefix, so that a label without a time does not pass.
    QTRY_VERIFY_WITH_TIMEOUT(timePanel->text().startsWith(clock) && timePanel->text().size() > clock.size(), 2500);

    // Starting, and even showing a message, must neither create the file nor change one byte of an
    // existing one.
    QCOMPARE(QFile::exists(config.iniPath()), !file.isEmpty());
    if (!file.isEmpty())
        QCOMPARE(fileContents(config.iniPath()), file);
}

void tst_MainForm::clockWithoutZone_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("withoutZone");

    // The blank that parts the zone from the time has to go with it: "HH:mm:ss t" becomes
    // "HH:mm:ss", with nothing trailing. A run such as "tttt" goes as a whole, and a t inside
    // quotes is literal text and stays.
    QTest::newRow("zone last") << "HH:mm:ss t" << "HH:mm:ss";
    QTest::newRow("with AM/PM") << "h:mm:ss AP t" << "h:mm:ss AP";
    QTest::newRow("zone first") << "tHH:mm:ss" << "HH:mm:ss";
    QTest::newRow("long zone name") << "HH:mm:ss tttt" << "HH:mm:ss";
    QTest::newRow("quoted t kept") << "'at' HH:mm:ss t" << "'at' HH:mm:ss";
    QTest::newRow("no zone") << "H:mm:ss" << "H:mm:ss";
}

void tst_MainForm::clockWithoutZone()
{
    QFETCH(QString, format);
    QFETCH(QString, withoutZone);
    QCOMPARE(TDateTimeThread::TimeFormatWithoutZone(format), withoutZone);

    // The panel's text itself: the time, no zone after it.
    const QString text = TDateTimeThread::ClockText(QStringLiteral("English"));
    // The abbreviation in force now, for example CET: a text such as "Current Time:14:05:09 CET"
    // would fail.
    const QString zone = QDateTime::currentDateTime().timeZoneAbbreviation();
    QVERIFY2(!text.endsWith(zone), qPrintable(text));
    // One or two digits for the hour, so that both "9:05:03" and "21:05:03" match, and free text
    // before it for whatever the system's format puts there.
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("^Current Time:.*\\d{1,2}:\\d{2}:\\d{2}"))),
             qPrintable(text));
}

void tst_MainForm::clockPanelDrawsAsALabel_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("time");

    QTest::newRow("English, 24 h") << "Current Time:" << "09:05:03";
    QTest::newRow("English, AM/PM") << "Current Time:" << "9:05:03 PM";
    QTest::newRow("Chinese") << "时间:" << "21:45:59";
    // The marker stands before the digits here, so the panel cannot count on a time that starts
    // with a digit.
    QTest::newRow("Chinese AM/PM marker") << "时间:" << "下午9:45:59";
    // Arabic letters change shape with their neighbours and run from right to left, so drawing
    // character by character in stored order would not look like the label.
    QTest::newRow("letters that join") << "Current Time:" << "٩:٤٥:٥٩ م";
}

// The clock draws its time from glyphs looked up once: what it shows must be
// what a label with the same text shows, ink for ink, give or take a pixel
// of placement.
void tst_MainForm::clockPanelDrawsAsALabel()
{
    QFETCH(QString, caption);
    QFETCH(QString, time);
    // A common parent gives both widgets the same inherited font and palette, so a difference in
    // the pictures comes from the drawing itself.
    QWidget window;
    TClockPanel panel(&window);
    QLabel label(&window);
    // The cast is needed because the braced list must have one element type, and the two pointers
    // differ. The same fixed size and a filled background make the two pictures comparable pixel
    // by pixel.
    for (QLabel *l : {static_cast<QLabel *>(&panel), &label}) {
        l->setAutoFillBackground(true);
        l->setFixedSize(260, 24);
    }
    panel.ShowTime(caption, time);
    label.setText(caption + time);
    // The panel paints the time its own way but still has to report the full text, since other
    // tests read it through QLabel::text().
    QCOMPARE(panel.text(), label.text());

    // The columns and rows that hold ink, and how much of it.
    const auto ink = [](QWidget &w) {
        // Grey values drop the colour fringes that text smoothing can leave, so only brightness is
        // compared.
        const QImage image = w.grab().toImage().convertToFormat(QImage::Format_Grayscale8);
        QRect box;
        qint64 amount = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // How much darker a pixel is than the top right corner, which is taken as
                // background. With a background of 240 and a pixel of 20 this is 235 - 15 = 220. A
                // faint edge pixel of 200 gives 40, which is not above 64 and is left out.
                const int dark = 255 - qGray(image.pixel(x, y)) - (255 - qGray(image.pixel(image.width() - 1, 0)));
                if (dark > 64) {
                    // Uniting with the empty rectangle gives the other one, so the first dark
                    // pixel starts the box and later ones stretch it.
                    box |= QRect(x, y, 1, 1);
                    amount += dark;
                }
            }
        }
        return std::make_pair(box, amount);
    };
    const auto [panelBox, panelInk] = ink(panel);
    const auto [labelBox, labelInk] = ink(label);
    // Two blank pictures would agree with each other, so the label must have drawn something.
    QVERIFY(!labelBox.isEmpty());
    // Each edge of the two boxes may be up to two pixels apart.
    const auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
    QVERIFY2(near(panelBox.left(), labelBox.left()) && near(panelBox.right(), labelBox.right())
                 && near(panelBox.top(), labelBox.top()) && near(panelBox.bottom(), labelBox.bottom()),
             qPrintable(QStringLiteral("panel ink %1,%2 %3x%4, label ink %5,%6 %7x%8")
                            .arg(panelBox.x()).arg(panelBox.y()).arg(panelBox.width()).arg(panelBox.height())
                            .arg(labelBox.x()).arg(labelBox.y()).arg(labelBox.width()).arg(labelBox.height())));
    // At most five percent more or less ink than the label: for 40000 the difference may be 2000.
    // This catches missing or doubled glyphs that leave the box unchanged.
    QVERIFY2(std::abs(panelInk - labelInk) <= labelInk / 20,
             qPrintable(QStringLiteral("ink %1 against %2").arg(panelInk).arg(labelInk)));
}

void tst_MainForm::handEditedFile()
{
    // Lower-case names, a comment, an unknown line in [Ports], the sections
    // in the writer's order, a malformed line and Windows line ends.
    const QByteArray before = "; kiosk 7\r\n"
                              "[Ports]\r\n"
                              "COM1 /dev/ttyUSB0\r\n"
                              "[printer]\r\n"
                              "language = Chinese ; set by the installer\r\n"
                              "=broken\r\n"
                              "[Other]\r\n"
                              "x=1";
    testsupport::ConfigDir config{QString()};
    {
        QFile file(config.iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // replace() works on a copy, so `before` keeps Chinese for the second half of the test.
        // Leaving the block closes the file, so its content is on disk before the form reads it.
        file.write(QByteArray(before).replace("Chinese", "English"));
    }
    RecordingForm form;
    QCOMPARE(CurrentLanguage, QStringLiteral("English"));
    QCOMPARE(captionOf(form, QStringLiteral("AboutMenu")), QStringLiteral("About"));

    // Back to the file with Chinese, then the menu item: only the value changes.
    {
        // The file is changed behind the form, which was started in English. The click therefore
        // has a value to rewrite although the captions are English already.
        QFile file(config.iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    MessageRecorder recorder;
    activate(form, QStringLiteral("EnglishMenu"));
    QCOMPARE(recorder.messages().size(), size_t(0));
    // Compared byte by byte: the comment after the value, the malformed lines, the Windows line
    // ends and the last line without an end have to survive.
    QCOMPARE(fileContents(config.iniPath()), QByteArray(before).replace("Chinese", "English"));
    QCOMPARE(captionOf(form, QStringLiteral("AboutMenu")), QStringLiteral("About"));
    QVERIFY(form.findChild<QAction *>(QStringLiteral("EnglishMenu"))->isChecked());
}

void tst_MainForm::refusals_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("portKind");
    QTest::addColumn<QString>("message");  // "" : no message
    // Looked at only when a message is expected; rows without one carry 0 as a filler.
    QTest::addColumn<int>("messageKind");
    QTest::addColumn<QString>("opened");  // "" : nothing opened

    const int error = int(MessageKind::Error);
    const int warning = int(MessageKind::Warning);
    const QString en = QStringLiteral("English");

    // Never refused.
    for (int kind : {int(PortNone), int(PortLpt)}) {
        // The port kind is part of the row name, so that a failure tells which turn of the loop it
        // came from.
        QTest::addRow("port button, kind %d", kind) << en << "SpeedButton_PortSet" << kind << "" << 0 << "PortSetting";
        QTest::addRow("port item, kind %d", kind) << en << "PortSettingMenu" << kind << "" << 0 << "PortSetting";
        QTest::addRow("about, kind %d", kind) << en << "AboutMenu" << kind << "" << 0 << "About";
    }

    // No port; then LPT; then allowed.
    const struct {
        const char *control;
        const char *window;
        bool refusesLpt;
    } openers[] = {
        {"SpeedButton_Monitot", "StatusMonitor", true},
        {"PrinterStatusMenu", "StatusMonitor", true},
        {"ADConverterMenu", "ADConverter", true},
        {"PrinterInformationMenu", "PrinterInformation", true},
        {"SpeedButton_PrintTest", "UserCommand", false},
        {"PrintTestMenu", "UserCommand", false},
        {"SpeedButton_FirmwareUpdate", "Download", false},
        {"FirmwareUpdateMenu", "Download", false},
        {"SpeedButton_EepromSet", "EepromSet", true},
        {"EepromSetMenu", "EepromSet", true},
    };
    // Each opener gives four rows: no port, LPT, COM and USB. Only the LPT outcome depends on
    // refusesLpt; without a port all of them are refused with an error rather than a warning.
    for (const auto &o : openers) {
        QTest::addRow("%s, no port", o.control) << en << o.control << int(PortNone) << NoPortEn << error << "";
        if (o.refusesLpt)
            QTest::addRow("%s, LPT", o.control) << en << o.control << int(PortLpt) << LptEn << warning << "";
        else
            QTest::addRow("%s, LPT", o.control) << en << o.control << int(PortLpt) << "" << 0 << o.window;
        QTest::addRow("%s, COM", o.control) << en << o.control << int(PortCom) << "" << 0 << o.window;
        QTest::addRow("%s, USB", o.control) << en << o.control << int(PortUsb) << "" << 0 << o.window;
    }

    // The check mark asks for LPT first, with its own text.
    for (const char *control : {"SpeedButton_CheckMark", "CheckMarkMenu"}) {
        QTest::addRow("%s, no port", control) << en << control << int(PortNone) << NoPortEn << error << "";
        QTest::addRow("%s, LPT", control) << en << control << int(PortLpt) << LptCheckMarkEn << warning << "";
        // With a port that is allowed the check mark opens its window like the others.
        QTest::addRow("%s, USB", control) << en << control << int(PortUsb) << "" << 0 << "CheckMark";
    }

    // Chinese texts.
    const QString cn = QStringLiteral("Chinese");
    QTest::newRow("Chinese, no port") << cn << "SpeedButton_Monitot" << int(PortNone) << NoPortCn << error << "";
    QTest::newRow("Chinese, LPT") << cn << "SpeedButton_EepromSet" << int(PortLpt) << LptCn << warning << "";
    QTest::newRow("Chinese, check mark LPT") << cn << "SpeedButton_CheckMark" << int(PortLpt) << LptCn << warning << "";

    // Any other language value that is set: refused silently.
    QTest::newRow("language -1, no port") << "-1" << "SpeedButton_PrintTest" << int(PortNone) << "" << 0 << "";
    QTest::newRow("language french, LPT") << "french" << "ADConverterMenu" << int(PortLpt) << "" << 0 << "";
}

void tst_MainForm::refusals()
{
    QFETCH(QString, language);
    QFETCH(QString, control);
    QFETCH(int, portKind);
    QFETCH(QString, message);
    QFETCH(int, messageKind);
    QFETCH(QString, opened);

    testsupport::ConfigDir config(language);
    RecordingForm form;
    // Set once the form is built, so that nothing done during its start can replace the value of
    // the row.
    PortKind = portKind;
    MessageRecorder recorder;

    activate(form, control);

    // Taken as a copy before the checks: at most one message may come from one click, with the
    // exact text and kind.
    const auto shown = recorder.messages();
    if (message.isEmpty()) {
        QCOMPARE(shown.size(), size_t(0));
    } else {
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].text, message);
        QCOMPARE(int(shown[0].kind), messageKind);
    }
    // The whole list is compared: empty after a refusal, otherwise exactly one name. This also
    // catches a message that is shown while the window opens all the same.
    QCOMPARE(form.opened, opened.isEmpty() ? QStringList() : QStringList{opened});
    QVERIFY(form.commands.isEmpty());
}

void tst_MainForm::quickCommands_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("command");

    // The command is the item's object name without "Menu"; this is the string that
    // runQuickCommand() receives.
    QTest::newRow("reset") << "PrinterResetMenu" << "PrinterReset";
    QTest::newRow("clear") << "PrinterClearMenu" << "PrinterClear";
    QTest::newRow("feed") << "FeedPaperMenu" << "FeedPaper";
    QTest::newRow("cut") << "CutMenu" << "Cut";
    QTest::newRow("present") << "BundlerPresentMenu" << "BundlerPresent";
    QTest::newRow("retract") << "BundlerRetractMenu" << "BundlerRetract";
}

void tst_MainForm::quickCommands()
{
    QFETCH(QString, control);
    QFETCH(QString, command);
    testsupport::ConfigDir config(QStringLiteral("English"));
    RecordingForm form;
    MessageRecorder recorder;

    activate(form, control);

    QCOMPARE(form.commands, QStringList{command});
    QVERIFY(form.opened.isEmpty());
}

void tst_MainForm::helpKey()
{
    testsupport::ConfigDir config(QStringLiteral("English"));
    RecordingForm form;
    form.show();
    form.activateWindow();
    // Keyboard shortcuts work in the active window, so the test waits for that before it presses
    // F1.
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QTest::keyClick(&form, Qt::Key_F1);
    activate(form, QStringLiteral("HelpChmMenu"));

    // One entry from the key and one from the menu item, so both ways lead to the same window
    // name, and neither fires twice.
    QCOMPARE(form.opened, (QStringList{QStringLiteral("Help"), QStringLiteral("Help")}));
}

void tst_MainForm::exitCloses_data()
{
    QTest::addColumn<QString>("control");
    QTest::newRow("button") << "SpeedButton_Exit";
    QTest::newRow("menu") << "ExitMenu";
}

void tst_MainForm::exitCloses()
{
    QFETCH(QString, control);
    testsupport::ConfigDir config(QStringLiteral("English"));
    RecordingForm form;
    form.show();
    // The window has to be on screen first; otherwise the check that it is gone would pass without
    // the click doing anything.
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    activate(form, control);

    QVERIFY(!form.isVisible());
    QVERIFY(form.opened.isEmpty());
}

void tst_MainForm::menuLayout_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items"); // "-" : separator

    QTest::newRow("file") << "FileMenu" << QStringList{"PortSettingMenu", "ExitMenu"};
    QTest::newRow("status") << "StatusMonitorMenu"
                            << QStringList{"PrinterStatusMenu", "ADConverterMenu", "-", "PrinterInformationMenu"};
    QTest::newRow("test") << "TestMenu"
                          << QStringList{"PrinterResetMenu", "PrinterClearMenu", "-", "FeedPaperMenu", "CutMenu", "-",
                                         "BundlerMenu", "-", "PrintTestMenu", "CheckMarkMenu"};
    QTest::newRow("bundler") << "BundlerMenu" << QStringList{"BundlerPresentMenu", "BundlerRetractMenu"};
    QTest::newRow("setting") << "PrinterSettingMenu" << QStringList{"FirmwareUpdateMenu", "EepromSetMenu"};
    QTest::newRow("language") << "LanguageMenu" << QStringList{"EnglishMenu", "ChineseMenu"};
    QTest::newRow("help") << "HelpMenu" << QStringList{"HelpChmMenu", "AboutMenu"};
    // The empty name stands for the menu bar itself, whose entries are the top-level menus.
    QTest::newRow("menu bar") << ""
                              << QStringList{"FileMenu", "StatusMonitorMenu", "TestMenu", "PrinterSettingMenu",
                                             "LanguageMenu", "HelpMenu"};
}

void tst_MainForm::menuLayout()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    testsupport::ConfigDir config(QStringLiteral("English"));
    RecordingForm form;

    // Actions come in the order in which they are shown, so the comparison below checks the order
    // and the number of the items, not just that they exist.
    const QList<QAction *> actions = menu.isEmpty() ? form.menuBar()->actions()
                                                    : form.findChild<QMenu *>(menu)->actions();
    QStringList names;
    for (QAction *action : actions) {
        // Separators are marked before names are looked at. An entry that opens a submenu is
        // listed under the name of its QMenu, which is how BundlerMenu appears inside TestMenu.
        if (action->isSeparator())
            names << QStringLiteral("-");
        else if (action->menu())
            names << action->menu()->objectName();
        else
            names << action->objectName();
    }
    QCOMPARE(names, items);
}

void tst_MainForm::windowFrame_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("Chinese") << "Chinese";
}

void tst_MainForm::windowFrame()
{
    QFETCH(QString, language);
    testsupport::ConfigDir config(language);
    RecordingForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.windowTitle(), QStringLiteral("VELTARUtility"));
    QCOMPARE(form.objectName(), QStringLiteral("MainForm"));
    QVERIFY(!form.windowIcon().isNull());
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    // Equal limits mean a fixed size, in keeping with the missing maximise button.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    // Seven buttons of 93 pixels take 651, so they fit side by side into 655.
    QVERIFY(form.width() >= 655);

    // The seven buttons side by side in their order, whole, between menu bar
    // and status bar, each caption wide enough for its text.
    const QStringList order = {"SpeedButton_PortSet", "SpeedButton_Monitot", "SpeedButton_PrintTest",
                               "SpeedButton_CheckMark", "SpeedButton_FirmwareUpdate", "SpeedButton_EepromSet",
                               "SpeedButton_Exit"};
    // The bars and the buttons can have different parents, so their positions are mapped to the
    // form before they are compared.
    const QRect menuArea(form.menuBar()->mapTo(&form, QPoint(0, 0)), form.menuBar()->size());
    const QRect statusArea(form.statusBar()->mapTo(&form, QPoint(0, 0)), form.statusBar()->size());
    // Lets the first button start at 0. QRect::right() is the last column inside, so a button at 0
    // with width 93 ends at 92 and the next may start at 93.
    int previousRight = -1;
    for (const QString &name : order) {
        auto *button = form.findChild<QToolButton *>(name);
        QVERIFY2(button, qPrintable(name));
        QCOMPARE(button->size(), QSize(93, 81));
        QVERIFY(!button->icon().isNull());
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        const QRect area(button->mapTo(&form, QPoint(0, 0)), button->size());
        QVERIFY2(form.rect().contains(area), qPrintable(name));
        QVERIFY2(!area.intersects(menuArea) && !area.intersects(statusArea), qPrintable(name));
        QVERIFY(area.left() > previousRight);
        previousRight = area.right();
        QString caption = button->text();
        // The ampersand marks the hot key and is not drawn, so it must not count towards the
        // width.
        caption.remove(QLatin1Char('&'));
        // Six pixels are kept free, which leaves 87 for the text.
        QVERIFY2(button->fontMetrics().horizontalAdvance(caption) <= 93 - 6, qPrintable(caption));
    }
    QVERIFY(form.rect().contains(statusArea));
    QCOMPARE(form.findChild<QLabel *>(QStringLiteral("PortPanel"))->width(), 300);
    auto *time = form.findChild<QLabel *>(QStringLiteral("TimePanel"));
    // The clock may fill its label only after the window is shown, so the width is measured once
    // there is some text.
    QTRY_VERIFY(time->text().size() > 6);
    QVERIFY(time->fontMetrics().horizontalAdvance(time->text()) <= time->width());
}

void tst_MainForm::portPanel()
{
    testsupport::ConfigDir config(QStringLiteral("English"));
    RecordingForm form;
    QCOMPARE(TMainForm::MainForm(), &form);
    // The text is shown exactly as it is passed, so the caller supplies the prefix "Port:" as
    // well.
    form.SetPortPanel(QStringLiteral("Port:COM2"));
    QCOMPARE(captionOf(form, QStringLiteral("PortPanel")), QStringLiteral("Port:COM2"));
}

void tst_MainForm::minimizeWithoutNotificationArea()
{
    testsupport::ConfigDir config(QStringLiteral("English"));
    // Makes the outcome independent of the desktop the test runs on.
    SetTrayAvailableOverride(false);
    RecordingForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.showMinimized();
    QTest::qWait(0); // let the deferred minimize handling run
    QCoreApplication::processEvents();

    // To Qt a minimised window is still visible, which tells it apart from one hidden in the
    // notification area.
    QVERIFY(form.isVisible());
    QVERIFY(form.isMinimized());
    QVERIFY(!InTray);
    QVERIFY(!TrayIconShown());

    // A second start brings it back.
    form.BringToFront();
    QVERIFY(!form.isMinimized());
    QVERIFY(form.isVisible());
}

void tst_MainForm::minimizedWithADialogOpen_data()
{
    QTest::addColumn<bool>("dialogHasMinimiseBox");
    QTest::newRow("dialog without a minimise box") << false;
    QTest::newRow("dialog with one (the status window)") << true;
}

// The window manager minimises the main window together with a modal dialog
// over it. A dialog without a minimise box comes back at once, and the main
// window with it: neither goes to the notification area. A dialog with the
// box (the status window) takes the windows there itself: the main window
// leaves it alone.
void tst_MainForm::minimizedWithADialogOpen()
{
    QFETCH(bool, dialogHasMinimiseBox);
    testsupport::ConfigDir config(QStringLiteral("English"));
    SetTrayAvailableOverride(true);
    RecordingForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QDialog dialog(&form, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                              | (dialogHasMinimiseBox ? Qt::WindowMinimizeButtonHint : Qt::WindowFlags()));
    // Shown with show() and an explicit modality instead of exec(), which would block the test at
    // this point.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(QApplication::activeModalWidget(), &dialog);

    // Changes the state from outside as a window manager would, and keeps the other state flags.
    form.setWindowState(form.windowState() | Qt::WindowMinimized);
    QVERIFY(testsupport::handlePostedEvents());
    QVERIFY(!InTray);
    QVERIFY(!TrayIconShown());
    QVERIFY(form.isVisible());
    // Only the dialog without the box promises the main window's return. It comes back through
    // later events, so the check waits for it.
    if (!dialogHasMinimiseBox)
        QTRY_VERIFY(!form.isMinimized());
}

void tst_MainForm::minimizeToNotificationArea_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("restores");

    // A click, a double click and a right click bring the window back; the middle button does
    // nothing.
    QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("right click") << int(QSystemTrayIcon::Context) << true;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
}

void tst_MainForm::minimizeToNotificationArea()
{
    QFETCH(int, reason);
    QFETCH(bool, restores);
    testsupport::ConfigDir config(QStringLiteral("English"));
    SetTrayAvailableOverride(true);
    RecordingForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.showMinimized();
    // Minimising is handled later from the event loop, so the test waits until the window is
    // hidden before it looks at the icon.
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(InTray);
    QVERIFY(TrayIconShown());
    // The icon is searched among the children of the application object, so it has to be created
    // with that parent to be found here.
    const auto icons = qApp->findChildren<QSystemTrayIcon *>();
    QCOMPARE(icons.size(), 1);
    QCOMPARE(icons[0]->toolTip(), QStringLiteral("VELTARUtility"));

    // A second start changes nothing while hidden.
    form.BringToFront();
    QVERIFY(!form.isVisible());

    // Sends the signal a real click would cause, so no desktop with a working notification area is
    // needed.
    emit icons[0]->activated(QSystemTrayIcon::ActivationReason(reason));

    // A return can be waited for, but for the middle button there is nothing to wait for: the
    // pending events are handled, and then the state must be unchanged.
    if (restores)
        QTRY_VERIFY(form.isVisible());
    else
        QCoreApplication::processEvents();
    QCOMPARE(form.isVisible(), restores);
    QCOMPARE(bool(InTray), !restores);
    QCOMPARE(TrayIconShown(), !restores);
    if (restores)
        QVERIFY(!form.isMinimized());
}

void tst_MainForm::modalWindowStaysOpenInNotificationArea()
{
    testsupport::ConfigDir config(QStringLiteral("English"));
    SetTrayAvailableOverride(true);
    RecordingForm form;
    form.show();
    QDialog dialog(&form);
    bool hidden = false;
    bool restored = false;
    // exec() below blocks, so everything in between runs from timers inside its event loop. The
    // results are stored and checked afterwards, as a failed check inside a lambda would leave the
    // dialog open.
    QTimer::singleShot(0, &dialog, [&] {
        // Both windows are handed over together, and the callback runs when the icon is activated.
        // It captures by reference, which is sound because this function is still inside exec() at
        // that time.
        HideToTray({&form, &dialog}, [&] {
            RemoveTrayIcon();
            ShowFromTray({&form, &dialog});
        });
        hidden = !dialog.isVisible() && !form.isVisible() && InTray;
        const auto icons = qApp->findChildren<QSystemTrayIcon *>();
        // If there is not exactly one icon, no click is sent. The timer below accepts the dialog
        // anyway, so the test then fails on its flags instead of hanging.
        if (icons.size() == 1)
            emit icons[0]->activated(QSystemTrayIcon::Trigger);
        // Leaves 50 milliseconds for the windows to come back before their state is recorded and
        // the dialog is closed.
        QTimer::singleShot(50, &dialog, [&] {
            restored = dialog.isVisible() && form.isVisible() && !InTray;
            dialog.accept();
        });
    });
    // Hiding must not end the dialog: it returns only through accept().
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(hidden);
    QVERIFY(restored);
}

QTEST_MAIN(tst_MainForm)
#include "tst_mainform.moc"
