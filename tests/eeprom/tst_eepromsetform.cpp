// The settings windows of both models and the password gate, driven by
// object name against the virtual printer on COM1.

#include "eeprom/EepromSetForm.h"
#include "eeprom/PasswordGate.h"
#include "eeprom/SettingsPassword.h"
#include "eeprom/SettingsRecord.h"
#include "link/PrinterLink.h"
#include "ui/Messages.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace veltar;
using testsupport::ConfigDir;
using testsupport::SimPrinter;

namespace {

// Looks for a line edit first, then a combo box, then a label, so one call reads whichever kind of
// control bears the name. The last lookup is dereferenced unchecked: the name must belong to one
// of these three kinds.
QString text(QWidget *w, const char *name)
{
    if (auto *e = w->findChild<QLineEdit *>(name))
        return e->text();
    if (auto *c = w->findChild<QComboBox *>(name))
        return c->currentText();
    return w->findChild<QLabel *>(name)->text();
}

// Sets the text by program, so QLineEdit emits textChanged but not textEdited, and no keystrokes
// are simulated. The name must be that of a line edit.
void setText(QWidget *w, const char *name, const QString &value) { w->findChild<QLineEdit *>(name)->setText(value); }

// Searching for QAbstractButton covers push buttons, tool buttons and radio buttons alike.
// Directly connected slots have run by the time this returns, so tests can check results on the
// next line. On a disabled button click() does nothing.
void click(QWidget *w, const char *name) { w->findChild<QAbstractButton *>(name)->click(); }

// Reads the colour from the label's palette, so it sees what the window sets through the palette's
// WindowText role, not a colour given by a style sheet.
QColor colourOf(QWidget *w, const char *name)
{
    return w->findChild<QLabel *>(name)->palette().color(QPalette::WindowText);
}

// The window waits for each of the printer's replies as long as the program
// does (5 s): the printer answers well before, and on a busy machine later
// than the scaled window of 100 ms. Only the waits that are time by design
// (the pause before a save's closing line feed) stay short.
template <typename Form>
Form &patient(Form &form)
{
    form.Exchange().SetReplyTimeout(EepromExchange::ReplyTimeoutMs);
    return form;
}

// The printer has taken the save's block and closing line feed.
bool saveArrived(SimPrinter &sim, std::size_t records)
{
    // A record is nine bytes and the closing line feed one more: 19 records make 19 * 9 + 1 = 172
    // bytes. The simulated printer reads the line on its own time, so a test has to wait here
    // before it looks at a parameter the save wrote. The limit is 5000 ms.
    return sim.printer().waitForReceived(sim::Line::Serial, records * 9 + 1, 5000);
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for the slot of the
// same name. QtTest calls init() and cleanup() around every row, not just around every function.
// The tests share process-wide state (PortKind, PrinterModel, ComInfor, the time scale and the
// odd-size answer), so whatever a test changes there can reach the next one unless init() or
// cleanup() puts it back.
class TestEepromSetForm : public QObject {
    Q_OBJECT

private slots:
    // With this scale a wait of 5 s shrinks to 5000 * 0.02 = 100 ms, which is why tests that talk
    // to the simulator also pass their window through patient().
    void initTestCase() { setTimeScale(0.02); }
    void cleanupTestCase() { setTimeScale(1.0); }
    void init()
    {
        // A fresh configuration for each row: some tests change the language or the stored
        // password in the ini file, and the next row must not see that.
        m_config = std::make_unique<ConfigDir>();
        // Several password tests switch to PortLpt, so the port kind is put back here rather than
        // at the end of those tests, which a failed check would skip.
        PortKind = PortCom;
    }
    void cleanup()
    {
        // The answer is static and outlives the window. oddSizeAsksFirst installs a lambda that
        // refers to a local list, so it has to be dropped even when that test stops early at a
        // failed check.
        TEepromSetForm::SetOddSizeAnswer({});
        m_config.reset();
    }

    void startsFromDefaults_data()
    {
        QTest::addColumn<int>("model");
        QTest::newRow("W904II") << 1;
        QTest::newRow("P422") << 2;
    }
    void startsFromDefaults()
    {
        QFETCH(int, model);
        // init() does not reset PrinterModel, so a test that depends on it sets it first. Most
        // tests here construct the window class of the model they want directly.
        PrinterModel = model;
        std::unique_ptr<TEepromSetForm> form;
        if (model == 1)
            form = std::make_unique<TW904IIEepromSetForm>();
        else
            form = std::make_unique<TP422EepromSetForm>();
        QCOMPARE(form->objectName(), model == 1 ? "TW904IIEepromSetForm" : "TP422EepromSetForm");
        QCOMPARE(form->windowTitle(), QStringLiteral("EepromSet"));
        QCOMPARE(form->Values(), DefaultValues(*ModelTableFor(model)));
        // Save starts disabled; getThenSaveThenGetAgain shows that a successful Get enables it.
        QVERIFY(!form->findChild<QPushButton *>("btnSaveSettingsToPrinter")->isEnabled());
        QVERIFY(form->findChild<QPushButton *>("btnGetSettingsFromPrinter")->isDefault());
        // Checks both directions at once: the group must exist for model 2 and must be absent for
        // model 1.
        QCOMPARE(form->findChild<QWidget *>("rgLEDcontrolmode") != nullptr, model == 2);
        QCOMPARE(form->findChild<QWidget *>("cboComParity")->toolTip(),
                 QStringLiteral("The serial port's flow control(or handshake)."));
    }

    // Get shows the printer's values and enables Save; a failed Get later leaves Save enabled.
    void getThenSaveThenGetAgain()
    {
        SimPrinter sim;
        // A speed of 200 does not make Get fail: the field shows -1 and the other values are still
        // taken. Compare the darkness of 0 further down, which does fail the Get.
        sim.printer().setParameter(6, 200);
        TW904IIEepromSetForm form;
        patient(form);
        MessageRecorder messages;
        click(&form, "btnGetSettingsFromPrinter");
        QCOMPARE(text(&form, "lblMsg"), QStringLiteral("Get settings from printer successfully."));
        QCOMPARE(text(&form, "edtPrintSpeed"), QStringLiteral("-1"));
        QCOMPARE(text(&form, "lblMsgState"), QStringLiteral("Printer state: light motor load."));
        QCOMPARE(colourOf(&form, "lblMsgState"), QColor(128, 128, 0));
        QVERIFY(form.findChild<QPushButton *>("btnSaveSettingsToPrinter")->isEnabled());

        // "-1" is refused by Save's first check, nothing is sent.
        sim.printer().clearLog();
        click(&form, "btnSaveSettingsToPrinter");
        QCOMPARE(messages.lastText(), QStringLiteral("The input of print speed is invalid!"));
        QVERIFY(sim.printer().received(sim::Line::Serial).empty());
        // The caption has to be back to normal after a refusal too, not just after a completed
        // save.
        QCOMPARE(form.findChild<QPushButton *>("btnSaveSettingsToPrinter")->text(),
                 QStringLiteral("&Save Settings To Printer"));

        messages.clear();
        setText(&form, "edtPrintSpeed", "120");
        // The dollar sign marks a hexadecimal number: $80 is 8 * 16 = 128, the value expected in
        // parameter 2 below.
        setText(&form, "edtPrintDarkness", "$80");
        sim.printer().clearLog();
        click(&form, "btnSaveSettingsToPrinter");
        QCOMPARE(text(&form, "lblMsg"), QStringLiteral("Save settings to printer successfully."));
        QCOMPARE(messages.lastText(), QStringLiteral("After feeding paper,Please turn off the printer and turn it on!"));
        // The window reports success without an answer from the printer, so parameter 2 may be
        // read only once all 172 bytes have arrived.
        QVERIFY(saveArrived(sim, 19));
        QCOMPARE(sim.printer().parameter(2), std::uint16_t(128));

        // Puts a different number in the field, so that the 128 seen after the next Get can only
        // have come from the printer.
        setText(&form, "edtPrintDarkness", "1");
        click(&form, "btnGetSettingsFromPrinter");
        QCOMPARE(text(&form, "edtPrintDarkness"), QStringLiteral("128"));

        // A darkness of 0 makes this Get fail with a message naming the setting. Save stays
        // enabled because an earlier Get succeeded.
        sim.printer().setParameter(2, 0);
        click(&form, "btnGetSettingsFromPrinter");
        QCOMPARE(text(&form, "lblMsg"), QStringLiteral("Fail to get print darkness!"));
        QCOMPARE(colourOf(&form, "lblMsg"), QColor(Qt::red));
        QVERIFY(form.findChild<QPushButton *>("btnSaveSettingsToPrinter")->isEnabled());
    }

    // Save: "Waiting..." is painted while the save runs; a printer that then
    // keeps silent is not asked again: the save is reported as done.
    void saveShowsWaitingAndAsksNothingBack()
    {
        SimPrinter sim;
        TW904IIEepromSetForm form;
        patient(form);
        // A hidden widget gets no paint events, so without this the spy below would record
        // nothing.
        form.show();
        MessageRecorder messages;
        click(&form, "btnGetSettingsFromPrinter");
        QCOMPARE(text(&form, "lblMsg"), QStringLiteral("Get settings from printer successfully."));
        sim.printer().clearLog();
        // Set after the Get, which needs the printer's replies. From here on, any wait for an
        // answer would run into the timeout and could not end in success.
        sim.printer().setFaults({.silent = true});

        auto *save = form.findChild<QPushButton *>("btnSaveSettingsToPrinter");
        QStringList paintedCaptions;
        // Notes the caption the button has at each paint event. It overrides just a virtual
        // function and declares no signals or slots, so this local struct needs no Q_OBJECT.
        struct PaintSpy : QObject {
            QPushButton *button;
            QStringList *captions;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Paint)
                    captions->append(button->text());
                // Returning false lets the event go on to the button, which still paints itself.
                return false;
            }
        } spy;
        spy.button = save;
        spy.captions = &paintedCaptions;
        save->installEventFilter(&spy);
        QString captionDuringSave;
        QTimer during;
        during.setSingleShot(true);
        connect(&during, &QTimer::timeout, &form, [&] { captionDuringSave = save->text(); });
        during.start(0); // runs only if the window's thread goes on during the save
        click(&form, "btnSaveSettingsToPrinter");
        save->removeEventFilter(&spy);

        // The two checks differ: this one shows that the event loop ran during the save, the next
        // that the caption was really painted and not merely set.
        QCOMPARE(captionDuringSave, QStringLiteral("Waiting..."));
        QVERIFY(paintedCaptions.contains(QStringLiteral("Waiting...")));
        QCOMPARE(save->text(), QStringLiteral("&Save Settings To Printer"));
        QCOMPARE(text(&form, "lblMsg"), QStringLiteral("Save settings to printer successfully."));
        // The ordinary text colour tells success from failure, which is shown in red.
        QCOMPARE(colourOf(&form, "lblMsg"), form.palette().color(QPalette::WindowText));
        QCOMPARE(messages.lastText(), QStringLiteral("After feeding paper,Please turn off the printer and turn it on!"));
        // The block of 19 records and the closing line feed, nothing after it.
        QVERIFY(saveArrived(sim, 19));
        // saveArrived() waits for the 172 bytes; the exact comparison catches a query sent after
        // them.
        QCOMPARE(sim.printer().received(sim::Line::Serial).size(), size_t(19 * 9 + 1));
    }

    // FeedLine, AutoTime and AutoSpeed take their number modulo 65536: a
    // larger number wraps into the field, a negative one is refused (not
    // written as FFFF).
    void wrappedNumbersOnSave_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message"); // empty: saved
        QTest::addColumn<int>("parameter");
        QTest::addColumn<int>("written");
        // 65555 - 65536 = 19, so 19 is what the printer must hold.
        QTest::newRow("feed line 65555") << "FeedLine" << "65555" << "" << 43 << 19;
        QTest::newRow("feed line -1") << "FeedLine" << "-1" << "The input of feed line in mark mode is invalid!" << 43 << 0;
        // -65517 + 65536 is also 19, the number accepted in the first row. Its refusal shows that
        // the sign is checked on what was typed, not on the wrapped result. The last column is not
        // used in refused rows.
        QTest::newRow("feed line -65517") << "FeedLine" << "-65517" << "The input of feed line in mark mode is invalid!" << 43 << 0;
        // 66336 - 65536 = 800.
        QTest::newRow("auto time 66336") << "AutoTime" << "66336" << "" << 120 << 800;
        QTest::newRow("auto time -1") << "AutoTime" << "-1" << "The input of auto loading time is invalid!" << 120 << 0;
        // $1001C is 65564, and 65564 - 65536 = 28, so hexadecimal input wraps the same way.
        QTest::newRow("auto speed $1001C") << "AotoSpeed" << "$1001C" << "" << 82 << 28;
        QTest::newRow("auto speed -1") << "AotoSpeed" << "-1" << "The input of auto loading speed is invalid!" << 82 << 0;
    }
    void wrappedNumbersOnSave()
    {
        QFETCH(QString, control);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(int, parameter);
        QFETCH(int, written);
        SimPrinter sim;
        TW904IIEepromSetForm form;
        patient(form);
        MessageRecorder messages;
        click(&form, "btnGetSettingsFromPrinter");
        QCOMPARE(text(&form, "lblMsg"), QStringLiteral("Get settings from printer successfully."));
        sim.printer().clearLog();
        // The temporary byte array lives until the end of the full statement, so the pointer stays
        // valid for the whole call.
        setText(&form, control.toLatin1().constData(), typed);
        click(&form, "btnSaveSettingsToPrinter");
        if (message.isEmpty()) {
            QCOMPARE(text(&form, "lblMsg"), QStringLiteral("Save settings to printer successfully."));
            QVERIFY(saveArrived(sim, 19));
            QCOMPARE(sim.printer().parameter(parameter), std::uint16_t(written));
        } else {
            // Index 0 is the first message recorded, so this also shows that the Get before it
            // raised none.
            QCOMPARE(testsupport::messageAt(messages, 0).text, message);
            QVERIFY(sim.printer().received(sim::Line::Serial).empty());
        }
    }

    void getWithoutPort()
    {
        ComInfor.PortName = QStringLiteral("COM7");
        // Points COM7 at a path that does not exist, so opening fails the same way whatever ports
        // the machine has.
        qputenv("VELTAR_PORT_COM7", "/nonexistent/tty");
        TW904IIEepromSetForm form;
        MessageRecorder messages;
        click(&form, "btnGetSettingsFromPrinter");
        QCOMPARE(messages.lastText(), QStringLiteral("Can't open COM7 port!"));
        QCOMPARE(text(&form, "lblMsg"), QString());
        qunsetenv("VELTAR_PORT_COM7");
    }

    void exportAndImportThroughTheWindow()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("p422.pes");
        TP422EepromSetForm form;
        MessageRecorder messages;
        // Changes one or more controls of each kind (edit, combo box, radio button, check box), so
        // that the round trip covers every way a value is read from and put back into the window.
        setText(&form, "FeedLine", "300");
        setText(&form, "AotoSpeed", "$50");
        setText(&form, "edtExtinctTime", "9");
        form.findChild<QComboBox *>("cboComDataBits")->setCurrentText("7");
        form.findChild<QRadioButton *>("rgLEDcontrolmode_0")->setChecked(true);
        form.findChild<QCheckBox *>("chkAlarmOnPaperNearEnd")->setChecked(false);
        // Taken before the export and holding the text as typed, so AotoSpeed is still "$50" here.
        // The file carries the number, and the import shows it in decimal: 5 * 16 = 80.
        const SettingsValues exported = form.Values();
        form.ExportTo(path);
        QCOMPARE(text(&form, "lblMsg"), "Export settings to file \"" + path + "\" successfully.");

        // A second window starts from the defaults, so values that match after the import must
        // have come from the file.
        TP422EepromSetForm other;
        other.ImportFrom(path);
        QCOMPARE(text(&other, "lblMsg"), "Import settings from file \"" + path + "\" successfully.");
        SettingsValues expected = exported;
        expected["AotoSpeed"] = "80"; // shown as the number that was written
        QCOMPARE(other.Values(), expected);

        // The other model's window refuses the file, in English whatever the language.
        m_config->setLanguage("Chinese");
        TW904IIEepromSetForm w904;
        w904.ImportFrom(path);
        QCOMPARE(testsupport::messageAt(messages, -1).text, "The data format in file \"" + path + "\" is not normal!");
        QCOMPARE(testsupport::messageAt(messages, -1).kind, MessageKind::Error);
        // A refused file leaves the window's values untouched, here still the defaults.
        QCOMPARE(w904.Values(), DefaultValues(*ModelTableFor(1)));
    }

    void oddSizeAsksFirst()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("odd.pes");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Ten bytes: the model's nine-byte mark and one byte too many, which does not divide into
        // nine-byte pieces.
        f.write("QD-W904IIx");
        f.close();
        QStringList asked;
        // Stands in for the question to the user: it gets the text that would be shown and returns
        // whether to go on. False cancels the import, and lblMsg stays empty.
        TEepromSetForm::SetOddSizeAnswer([&](const QString &t) {
            asked << t;
            return false;
        });
        TW904IIEepromSetForm form;
        MessageRecorder messages;
        form.ImportFrom(path);
        QCOMPARE(asked, QStringList{"The data format in file \"" + path + "\" is not normal!"});
        QCOMPARE(text(&form, "lblMsg"), QString()); // cancelled
        // With yes as the answer, the same file is imported and reported as a success.
        TEepromSetForm::SetOddSizeAnswer([](const QString &) { return true; });
        form.ImportFrom(path);
        QCOMPARE(text(&form, "lblMsg"), "Import settings from file \"" + path + "\" successfully.");
    }

    // An imported value longer than the edit takes from the keyboard is shown whole.
    void longImportedValueShownWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("long.pes");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The file is one record, setting parameter 60 to 65535, followed by the model's mark.
        // Parameter 60 appears in the WaitTime edit.
        f.write(SettingsRecord(60, 65535) + "QD-W904II");
        f.close();
        TW904IIEepromSetForm form;
        form.ImportFrom(path);
        QCOMPARE(text(&form, "WaitTime"), QStringLiteral("65535"));
        auto *edit = form.findChild<QLineEdit *>("WaitTime");
        edit->clear();
        // Real key events, unlike setText(), go through the edit's input limit: of the five digits
        // typed, three are kept.
        QTest::keyClicks(edit, "12345");
        QCOMPARE(edit->text(), QStringLiteral("123"));
    }

    void upDownStepsWithinRange()
    {
        TW904IIEepromSetForm form;
        // 150 is the top of the range, so the up button must leave it alone, while the down button
        // takes one step to 149.
        setText(&form, "edtPrintSpeed", "150");
        click(&form, "udPrintSpeedUp");
        QCOMPARE(text(&form, "edtPrintSpeed"), QStringLiteral("150"));
        click(&form, "udPrintSpeedDown");
        QCOMPARE(text(&form, "edtPrintSpeed"), QStringLiteral("149"));
    }

    // Wrong, empty or differently cased passwords keep the dialog open.
    void passwordRefusals_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong") << "harbour583" << "English" << "Password Error!";
        QTest::newRow("empty") << "" << "English" << "Password Error!";
        // The right letters and digits in capitals, so case alone causes the refusal. This row
        // also checks the Chinese message.
        QTest::newRow("case") << "HARBOUR582" << "Chinese" << "密码错误！";
    }
    void passwordRefusals()
    {
        QFETCH(QString, typed);
        QFETCH(QString, language);
        QFETCH(QString, message);
        m_config->setLanguage(language);
        TPasswordForm form;
        form.ApplyLanguage(language);
        MessageRecorder messages;
        // The window has to be visible beforehand, or the isVisible() check after the click would
        // say nothing about it staying open.
        form.show();
        form.findChild<QLineEdit *>("Edit1")->setText(typed);
        click(&form, "OKButton");
        QCOMPARE(messages.lastText(), message);
        QVERIFY(form.isVisible());
        QCOMPARE(form.findChild<QLineEdit *>("Edit1")->text(), typed);
    }

    // A stored value that is not a password hash opens nothing; the gate says
    // the stored password is damaged and how to set a new one, in either
    // language, instead of blaming the typed password.
    void damagedStoredPassword_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        // The %1 is filled in by the test with the path of the current ini file, which differs
        // from one ConfigDir to the next and so cannot be written here.
        const QString english = "The stored settings password is damaged, so no password can open the settings. "
                                "To set a new one, remove the line SettingsPassword from [Security] in %1 (the "
                                "factory password applies again), then run VELTARUtility --set-settings-password.";
        const QString chinese = "保存的设置密码已损坏，任何密码都无法打开设置。设置新密码：删除 %1 中 [Security] "
                                "下的 SettingsPassword 一行（恢复出厂密码），然后运行 VELTARUtility "
                                "--set-settings-password。";
        QTest::newRow("empty") << "" << "English" << english;
        // The stored text equals what the test types, so this row shows that a plain comparison
        // does not open the settings.
        QTest::newRow("plain text") << "harbour582" << "English" << english;
        // Has the leading fields of a stored hash, so a good beginning must not be enough to pass
        // as one.
        QTest::newRow("cut short") << "pbkdf2-sha256$200000$c2FsdA==$AAAA" << "Chinese" << chinese;
    }
    void damagedStoredPassword()
    {
        QFETCH(QString, stored);
        QFETCH(QString, language);
        QFETCH(QString, message);
        m_config->setLanguage(language);
        // Appending keeps the language setting written just before. The file is closed before the
        // gate is used, so the new lines are on disk when it reads them.
        QFile ini(m_config->iniPath());
        QVERIFY(ini.open(QIODevice::Append));
        ini.write("[Security]\nSettingsPassword=" + stored.toUtf8() + "\n");
        ini.close();
        PortKind = PortLpt; // would stop right after a password check that passed
        TPasswordForm form;
        form.ApplyLanguage(language);
        MessageRecorder messages;
        form.findChild<QLineEdit *>("Edit1")->setText("harbour582");
        click(&form, "OKButton");
        QCOMPARE(messages.lastText(), message.arg(m_config->iniPath()));
        QCOMPARE(testsupport::messageAt(messages, -1).kind, MessageKind::Error);
    }

    void passwordTexts()
    {
        TPasswordForm form;
        form.ApplyLanguage("Chinese");
        QCOMPARE(form.windowTitle(), QStringLiteral("密码"));
        QCOMPARE(form.findChild<QPushButton *>("OKButton")->text(), QStringLiteral("确定(&O)"));
        // As the default button, OK is also triggered by Return in the edit, which
        // rightPasswordOpensModelWindow relies on.
        QVERIFY(form.findChild<QPushButton *>("OKButton")->isDefault());
        QCOMPARE(form.findChild<QLineEdit *>("Edit1")->echoMode(), QLineEdit::Password);
    }

    // The right password opens the window of PrinterModel; closing it closes the gate too.
    void rightPasswordOpensModelWindow_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<QString>("window");
        QTest::newRow("1") << 1 << "TW904IIEepromSetForm";
        QTest::newRow("2") << 2 << "TP422EepromSetForm";
    }
    void rightPasswordOpensModelWindow()
    {
        QFETCH(int, model);
        QFETCH(QString, window);
        PrinterModel = model;
        QString opened;
        bool gateVisible = false;
        // ShowPasswordForm() blocks in the gate's modal loop, so the steps are queued beforehand
        // and run from inside that loop.
        QTimer::singleShot(0, [&] {
            auto *gate = qobject_cast<TPasswordForm *>(QApplication::activeModalWidget());
            QVERIFY(gate);
            // Queued before Return is pressed, because that key press opens the settings window
            // and does not come back until it closes. This step then runs in the settings window's
            // own loop, while the outer lambda is still on the stack and its local gate pointer is
            // still valid.
            QTimer::singleShot(0, [&] {
                QWidget *settings = QApplication::activeModalWidget();
                opened = settings ? settings->objectName() : QString();
                gateVisible = gate->isVisible();
                // Ends the settings window's loop; without it the key press below, and
                // ShowPasswordForm() with it, would not return.
                click(settings, "btnExit");
            });
            gate->findChild<QLineEdit *>("Edit1")->setText("harbour582");
            QTest::keyClick(gate->findChild<QLineEdit *>("Edit1"), Qt::Key_Return);
        });
        ShowPasswordForm(nullptr);
        QCOMPARE(opened, window);
        QVERIFY(gateVisible);
        // No modal window is left, so closing the settings window closed the gate as well.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void gateRefusesPortAfterPassword()
    {
        // The port is checked after the password, so the LPT warning doubles as proof that the
        // password was accepted. Other password tests use it to stop short of opening the settings
        // window.
        PortKind = PortLpt;
        TPasswordForm form;
        MessageRecorder messages;
        form.findChild<QLineEdit *>("Edit1")->setText("harbour582");
        click(&form, "OKButton");
        QCOMPARE(messages.lastText(), QStringLiteral("Sorry! This tool doesn't support LPT port!"));
        QCOMPARE(testsupport::messageAt(messages, -1).kind, MessageKind::Warning);
    }

    void changedPasswordFromIni()
    {
        // Once a password is stored, the factory one no longer works: it is refused first, then
        // the same dialog accepts the new one.
        QVERIFY(WriteSettingsPassword(m_config->iniPath(), "Ny-Kode"));
        PortKind = PortLpt; // stops right after the password check
        TPasswordForm form;
        MessageRecorder messages;
        form.findChild<QLineEdit *>("Edit1")->setText("harbour582");
        click(&form, "OKButton");
        QCOMPARE(messages.lastText(), QStringLiteral("Password Error!"));
        form.findChild<QLineEdit *>("Edit1")->setText("Ny-Kode");
        click(&form, "OKButton");
        QCOMPARE(messages.lastText(), QStringLiteral("Sorry! This tool doesn't support LPT port!"));
    }

private:
    // Held by pointer so that init() and cleanup() can create and destroy it around each row.
    std::unique_ptr<ConfigDir> m_config;
};

// QTEST_MAIN creates the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestEepromSetForm)
#include "tst_eepromsetform.moc"
