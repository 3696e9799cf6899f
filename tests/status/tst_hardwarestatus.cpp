// The printer status window with its poller, against the virtual printer on
// a pseudo-terminal (COM1) and on the virtual USB backend.

#include "ui/Messages.h"
#include "ui/Tray.h"
#include "ui/ViewToggle.h"
#include "link/PrinterLink.h"
#include "status/FaultTimeline.h"
#include "status/FaultTimelineView.h"
#include "status/HardwareStatus.h"
#include "status/Lamps.h"
#include "support/StubDevices.h"
#include "support/TestSupport.h"
#include "support/UsbEndToEndCases.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QScrollBar>
#include <QtTest>
#include <QAccessible>
#include <QAbstractButton>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace veltar;
using testsupport::ConfigDir;
using testsupport::SimPrinter;

namespace {

const QString FailEnglish =
    QStringLiteral("Fail to get the status of printer\n\rPlease check the communication between the printer and PC!");
const QString QueryFailChinese = QStringLiteral("获取打印机信息失败\n\r请检查打印机通讯是否正常！");
const QString OpenFailChinese = QStringLiteral("获取打印机状态失败\n\r请检查打印机通讯是否正常！");

const QStringList AllLamps = {
    "PrinterHeadupImage", "PaperendImage", "PapernearendImage", "CuttererrorImage", "TPHtoohotImage",
    "BundlerHeadupImage", "VoltageabnormityImage", "BundlerPaperJamImage", "PrinterIdleImage",
    "PrinterPrintingImage", "PrinterCuttingImage", "AutoFeedingImage", "BundlerPaperHoldingImage",
    "BundlerPaperPresentImage", "BundlerWaitStatusImage", "BundlerPaperRetractImage", "BundlerFullImage"};

const QStringList StateLampNames = {
    "PrinterIdleImage", "PrinterPrintingImage", "PrinterCuttingImage", "AutoFeedingImage",
    "BundlerPaperHoldingImage", "BundlerPaperPresentImage", "BundlerWaitStatusImage", "BundlerPaperRetractImage"};

const std::vector<std::uint8_t> Query = {0x1D, 0x61, 0xFF};

// The colour a lamp shows: "R", "G", "-" (grey) or "?" for another picture.
QString lamp(QWidget *form, const QString &name)
{
    auto *image = form->findChild<QLabel *>(name);
    if (!image)
        return QStringLiteral("missing");
    const QImage shown = image->pixmap().toImage();
    if (shown == LampPicture(LampColour::Red).toImage())
        return QStringLiteral("R");
    if (shown == LampPicture(LampColour::Green).toImage())
        return QStringLiteral("G");
    if (shown == LampPicture(LampColour::Grey).toImage())
        return QStringLiteral("-");
    return QStringLiteral("?");
}

QPushButton *button(QWidget *form, const char *name) { return form->findChild<QPushButton *>(name); }
QString text(QWidget *form, const char *name) { return form->findChild<QLabel *>(name)->text(); }
QStringList statusLines(QWidget *form)
{
    const QString all = form->findChild<QPlainTextEdit *>("PrinterStatusEdit")->toPlainText();
    return all.isEmpty() ? QStringList{} : all.split(QLatin1Char('\n'));
}
QStringList checkedBoxes(QWidget *form)
{
    QStringList names;
    for (int n = 1; n <= 4; ++n) {
        for (int d = 0; d < 8; ++d) {
            const QString name = QStringLiteral("Byte%1%2").arg(n).arg(d);
            if (form->findChild<QCheckBox *>(name)->isChecked())
                names << name;
        }
    }
    return names;
}

bool idleButtons(QWidget *form)
{
    return button(form, "StartButton")->isEnabled() && !button(form, "StopButton")->isEnabled()
           && button(form, "ExitButton")->isEnabled();
}

// The state the window shows after a run: zero bits, 00H, grey, empty text.
bool showsNothing(QWidget *form)
{
    for (const QString &name : AllLamps) {
        if (lamp(form, name) != QLatin1String("-"))
            return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (text(form, QStringLiteral("Byte%1Label").arg(i).toLatin1()) != QLatin1String("00H"))
            return false;
    }
    return checkedBoxes(form).isEmpty() && statusLines(form).isEmpty();
}

int &recordHandle(int kind) { return kind == PortUsb ? USBInfor.Handle : ComInfor.Handle; }

// One status window over a stand-in main window, with the virtual printer on
// COM1 or USB device 0 and every message box recorded.
struct Monitor {
    explicit Monitor(int kind, const QString &language = QStringLiteral("English"))
        : config(language), kind(kind)
    {
        if (kind == PortUsb) {
            sim.startUsb(1);
            USBInfor.DeviceIndex = 0;
        }
        PortKind = kind;
        mainWindow.setObjectName(QStringLiteral("MainForm"));
        mainWindow.resize(300, 100);
        mainWindow.show();
        // A real printer answers a few milliseconds after the query; the
        // serial read discards what came before it started to listen.
        sim.printer().setFaults(answering());
        // Byte 4 bit 1 drives no lamp: its "02H" tells a reading from the
        // all-zero display that opens every run.
        sim.printer().setStatus({0, 0, 0, 0x02});
        form = new THardwareStatusForm(&mainWindow);
        form->ApplyLanguage(language);
        form->show();
    }

    ~Monitor()
    {
        QPointer<TInquireStatusThread> poller = form->Poller();
        form->close();
        delete form;
        // Let the poller release the port and end before the printer goes away.
        [[maybe_unused]] const bool ended = QTest::qWaitFor([&] { return poller.isNull(); }, 10000);
        RemoveTrayIcon();
        SetTrayAvailableOverride(std::nullopt);
    }

    static sim::Faults answering()
    {
        sim::Faults faults;
        faults.answerLateMs = 20;
        return faults;
    }

    void start() { button(form, "StartButton")->click(); }
    // Waits until the first reading of the printer is shown.
    bool running()
    {
        return QTest::qWaitFor([&] { return text(form, "Byte3Label") == QLatin1String("02H"); }, 5000);
    }
    std::vector<std::uint8_t> received()
    {
        return sim.printer().received(kind == PortUsb ? sim::Line::Usb : sim::Line::Serial);
    }

    ConfigDir config;
    SimPrinter sim;
    MessageRecorder messages;
    int kind;
    QWidget mainWindow;
    THardwareStatusForm *form = nullptr;
};

} // namespace

class TestHardwareStatus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void opening_data();
    void opening();
    void layoutKeepsEveryControlInside_data();
    void layoutKeepsEveryControlInside();
    void monitoringFollowsThePrinter_data();
    void monitoringFollowsThePrinter();
    void usbReadingsShown_data();
    void usbReadingsShown();
    void bitBoxClickIsUndoneByTheNextReading();
    void faultBringsTheWindowsBackFromTheTray_data();
    void faultBringsTheWindowsBackFromTheTray();
    void trayIconClick_data();
    void trayIconClick();
    void minimizeWithoutNotificationArea();
    void failedExchangeReportsAndClosesThePort_data();
    void failedExchangeReportsAndClosesThePort();
    void startFailsWhenThePortCannotOpen_data();
    void startFailsWhenThePortCannotOpen();
    void firstSendFailsEndsTheRun_data();
    void firstSendFailsEndsTheRun();
    void stopEndsTheRun_data();
    void stopEndsTheRun();
    void startRightAfterAFailureKeepsTheNewRunRunning();
    void closingStopsThePollerAtOnce_data();
    void closingStopsThePollerAtOnce();
    void openerRunsTheWindowUntilItCloses();
    void trayRestoreKeepsThePlace();
    void escapeDoesNotClose_data();
    void escapeDoesNotClose();
    void readingRepaintsOnlyWhatChanged();
    void lampsSpeakToAssistiveTechnology_data();
    void lampsSpeakToAssistiveTechnology();
    void timelineShowsFaultsSinceStart_data();
    void timelineShowsFaultsSinceStart();
    void timelineShowsWhenThePrinterStoppedAnswering();
    void timelinePaintsOnlyAChange();
    void timelineStaysOnTheScreen_data();
    void timelineStaysOnTheScreen();
};

void TestHardwareStatus::initTestCase()
{
    // 1000 ms pause -> 100 ms, 3000 ms reply time-out -> 300 ms.
    setTimeScale(0.1);
}

void TestHardwareStatus::cleanupTestCase() { setTimeScale(1.0); }

void TestHardwareStatus::opening_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("rightColumnOfStates"); // StaticText3..6
    QTest::addColumn<QStringList>("otherCaptions");       // Label6, Label11, Label12, StartButton, StaticText8, StaticText7
    QTest::addColumn<int>("visibleLamps");
    QTest::addColumn<QString>("font");

    QTest::newRow("English") << "English" << "Printer Status"
                             << QStringList{"Presenter Paper Present", "Presenter Wait Status",
                                            "Presenter Paper Retract", "Presenter Paper Eject"}
                             << QStringList{"Status Byte1", "MSB", "LSB", "&Start", "Presenter Paper Jam",
                                            "Cutter Error\\Printer Paper Jam"}
                             << 14 << "MS Sans Serif";
    QTest::newRow("Chinese") << "Chinese" << "打印机状态"
                             << QStringList{"容纸器出纸", "容纸器等待", "容纸器回收", "容纸器吐纸"}
                             << QStringList{"状态位1", "高位", "低位", "开始(&S)", "容纸器塞纸", "切刀错误\\打印机塞纸"}
                             << 14 << "Arial";
    QTest::newRow("another language: design") << "-1" << "Printer Status"
                                               << QStringList{"Bundler Paper Holding", "Bundler Paper Present",
                                                              "Bundler Wait Status", "Bundler Paper Retract"}
                                               << QStringList{"Status Byte1", "MSB", "LSB", "&Start",
                                                              "Bundler Paper Jam", "Cutter Error\\Printer Paper Jam"}
                                               << 17 << "MS Sans Serif";
}

void TestHardwareStatus::opening()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QStringList, rightColumnOfStates);
    QFETCH(QStringList, otherCaptions);
    QFETCH(int, visibleLamps);
    QFETCH(QString, font);

    Monitor m(PortCom, language);
    QWidget *form = m.form;
    QCOMPARE(form->windowTitle(), title);
    QCOMPARE(form->font().family(), font);
    QCOMPARE(form->findChild<QGroupBox *>("GroupBox1")->title(), title);
    QCOMPARE((QStringList{text(form, "StaticText3"), text(form, "StaticText4"), text(form, "StaticText5"),
                          text(form, "StaticText6")}),
             rightColumnOfStates);
    QCOMPARE((QStringList{text(form, "Label6"), text(form, "Label11"), text(form, "Label12"),
                          button(form, "StartButton")->text(), text(form, "StaticText8"), text(form, "StaticText7")}),
             otherCaptions);

    int visible = 0;
    for (const QString &name : AllLamps) {
        QCOMPARE(lamp(form, name), QString("-"));
        visible += form->findChild<QLabel *>(name)->isVisible() ? 1 : 0;
    }
    QCOMPARE(visible, visibleLamps);
    const bool hidden = visibleLamps == 14;
    for (const char *box : {"GroupBox7", "GroupBox9", "GroupBox13"})
        QCOMPARE(form->findChild<QGroupBox *>(box)->isVisible(), !hidden);

    QVERIFY(idleButtons(form));
    QVERIFY(showsNothing(form));
    QVERIFY(form->findChild<QPlainTextEdit *>("PrinterStatusEdit")->isReadOnly());
    QVERIFY(!(form->findChild<QCheckBox *>("Byte10")->focusPolicy() & Qt::TabFocus));
}

// Nothing sticks out of its parent and no caption is cut, whatever the font.
void TestHardwareStatus::layoutKeepsEveryControlInside_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("timeline");
    QTest::newRow("English") << "English" << false;
    QTest::newRow("Chinese") << "Chinese" << false;
    QTest::newRow("design") << "-1" << false;
    QTest::newRow("English, timeline") << "English" << true;
    QTest::newRow("Chinese, timeline") << "Chinese" << true;
}

void TestHardwareStatus::layoutKeepsEveryControlInside()
{
    QFETCH(QString, language);
    QFETCH(bool, timeline);
    Monitor m(PortCom, language);
    m.form->findChild<QCheckBox *>("StatusTimelineToggle")->setChecked(timeline);

    const QList<QWidget *> children = m.form->findChildren<QWidget *>();
    for (QWidget *w : children) {
        if (!w->isVisible() || w->isWindow() || w->parentWidget()->inherits("QAbstractScrollArea")
            || w->parentWidget()->inherits("QPlainTextEdit") || w->objectName().isEmpty())
            continue;
        QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(w->objectName()));
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty()) {
            const QFontMetrics fm(label->font());
            const QRect need = fm.boundingRect(QRect(0, 0, label->width(), 10000),
                                               label->wordWrap() ? Qt::TextWordWrap : 0, label->text());
            QVERIFY2(need.width() <= label->width() && need.height() <= label->height(),
                     qPrintable(label->objectName() + ": " + label->text()));
        }
        if (auto *push = qobject_cast<QPushButton *>(w)) {
            QVERIFY2(push->sizeHint().width() <= push->width() + 8, qPrintable(push->objectName()));
        }
    }
    // The lamps do not overlap each other.
    const QList<QGroupBox *> boxes = m.form->findChildren<QGroupBox *>();
    for (QGroupBox *a : boxes) {
        for (QGroupBox *b : boxes) {
            if (a != b && a->isVisible() && b->isVisible() && a->parentWidget() == b->parentWidget())
                QVERIFY2(!a->geometry().intersects(b->geometry()), qPrintable(a->objectName() + b->objectName()));
        }
    }
    // The timeline's toggle and the timeline stand clear of everything beside them.
    for (QWidget *w : {m.form->findChild<QWidget *>("StatusTimelineToggle"), m.form->findChild<QWidget *>("FaultTimeline")}) {
        if (!w || !w->isVisible())
            continue;
        for (QWidget *other : w->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (other != w && other->isVisible())
                QVERIFY2(!w->geometry().intersects(other->geometry()), qPrintable(w->objectName() + other->objectName()));
        }
    }
}

void TestHardwareStatus::monitoringFollowsThePrinter_data() { testsupport::addPortKindRows(); }

void TestHardwareStatus::monitoringFollowsThePrinter()
{
    QFETCH(int, kind);
    Monitor m(kind);
    QWidget *form = m.form;

    m.start();
    QVERIFY(!button(form, "StartButton")->isEnabled());
    QVERIFY(button(form, "StopButton")->isEnabled());
    QVERIFY(!button(form, "ExitButton")->isEnabled());
    QVERIFY(m.running());
    QCOMPARE(statusLines(form), (QStringList{"Printer Head closed", "Paper ok", "No Paper low", "No paper jam"}));
    QCOMPARE(checkedBoxes(form), QStringList{"Byte46"});
    // Every fault lamp green, Printer Idle green, the other state lamps grey.
    for (const QString &name : AllLamps) {
        const QString expected = name == "PrinterIdleImage" ? "G" : StateLampNames.contains(name) ? "-" : "G";
        QCOMPARE(lamp(form, name), expected);
    }

    // Paper runs out while the presenter waits with an error.
    m.sim.printer().setStatus({0x04, 0x04, 0x35, 0x00});
    QTRY_COMPARE(lamp(form, "PaperendImage"), QString("R"));
    QTRY_COMPARE(lamp(form, "BundlerWaitStatusImage"), QString("R"));
    QCOMPARE(lamp(form, "BundlerPaperJamImage"), QString("R"));
    QCOMPARE(lamp(form, "PrinterIdleImage"), QString("-"));
    QCOMPARE(lamp(form, "PapernearendImage"), QString("G"));
    QCOMPARE(text(form, "Byte0Label"), QString("04H"));
    QCOMPARE(text(form, "Byte1Label"), QString("04H"));
    QCOMPARE(text(form, "Byte2Label"), QString("35H"));
    QCOMPARE(checkedBoxes(form), (QStringList{"Byte15", "Byte25", "Byte32", "Byte33", "Byte35", "Byte37"}));
    QTRY_COMPARE(statusLines(form), (QStringList{"Printer Head closed", "Paper Error", "No Paper low",
                                                 "No paper jam", "Presenter paper jam"}));

    // The jam clears: its lamp turns green and its line goes.
    m.sim.printer().setStatusBit(2, 2, false);
    QTRY_COMPARE(lamp(form, "BundlerPaperJamImage"), QString("G"));
    QCOMPARE(statusLines(form).size(), 4);

    // What reached the printer: on COM the query in every cycle (twice in the
    // first); on USB once, the status then comes through GetSpecStatus.
    const std::vector<std::uint8_t> bytes = m.received();
    QVERIFY(bytes.size() % 3 == 0);
    for (std::size_t i = 0; i < bytes.size(); i += 3)
        QCOMPARE(std::vector<std::uint8_t>(bytes.begin() + i, bytes.begin() + i + 3), Query);
    if (kind == PortUsb)
        QCOMPARE(bytes.size(), std::size_t(3));
    else
        QVERIFY2(bytes.size() >= 3 * 4, qPrintable(QString::number(bytes.size())));
    QVERIFY(m.messages.messages().empty());
}

void TestHardwareStatus::usbReadingsShown_data() { testsupport::usbcases::addStatusRows(); }

// The rows are shared with the libusb backend's test.
void TestHardwareStatus::usbReadingsShown()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, refused);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, lines);
    QFETCH(QString, message);
    Monitor m(PortUsb);
    m.sim.printer().setStatus(testsupport::usbcases::statusBytes(status));
    if (refused) {
        sim::Faults faults = Monitor::answering();
        faults.silent = true;
        m.sim.printer().setFaults(faults);
    }
    const auto shownLabels = [&m] {
        QStringList texts;
        for (const char *name : {"Byte0Label", "Byte1Label", "Byte2Label", "Byte3Label"})
            texts << text(m.form, name);
        return texts;
    };
    m.start();
    if (refused)
        QTRY_VERIFY_WITH_TIMEOUT(m.form->Poller() == nullptr, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(shownLabels(), labels, 5000);
    QTRY_COMPARE(statusLines(m.form), lines);
    button(m.form, "StopButton")->click();
    QTRY_VERIFY(m.form->Poller() == nullptr);
    QStringList shown;
    for (const ShownMessage &box : m.messages.messages())
        shown << box.text;
    QCOMPARE(shown, message.isEmpty() ? QStringList{} : QStringList{message});
    QCOMPARE(m.received(), Query);
    QCOMPARE(USBInfor.Handle, -1);
}

void TestHardwareStatus::bitBoxClickIsUndoneByTheNextReading()
{
    Monitor m(PortCom);
    m.start();
    QVERIFY(m.running());
    auto *box = m.form->findChild<QCheckBox *>("Byte10");
    QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
    QVERIFY(box->isChecked());
    QTRY_VERIFY(!box->isChecked());
}

void TestHardwareStatus::faultBringsTheWindowsBackFromTheTray_data()
{
    QTest::addColumn<std::vector<std::uint8_t>>("fault");
    QTest::addColumn<QString>("redLamp");
    QTest::addColumn<bool>("backAgainAfterMinimizing");

    QTest::newRow("paper end: once") << std::vector<std::uint8_t>{0x04, 0, 0, 0} << "PaperendImage" << false;
    QTest::newRow("presenter jam: once") << std::vector<std::uint8_t>{0, 0x04, 0, 0} << "BundlerPaperJamImage"
                                         << false;
    QTest::newRow("hidden voltage lamp: once") << std::vector<std::uint8_t>{0x80, 0, 0, 0}
                                               << "VoltageabnormityImage" << false;
    QTest::newRow("cutting error state: every cycle") << std::vector<std::uint8_t>{0, 0, 0x12, 0}
                                                      << "PrinterCuttingImage" << true;
}

void TestHardwareStatus::faultBringsTheWindowsBackFromTheTray()
{
    QFETCH(std::vector<std::uint8_t>, fault);
    QFETCH(QString, redLamp);
    QFETCH(bool, backAgainAfterMinimizing);

    SetTrayAvailableOverride(true);
    Monitor m(PortCom);
    m.start();
    QVERIFY(m.running());

    m.form->showMinimized();
    QTRY_VERIFY(InTray);
    QVERIFY(!m.form->isVisible());
    QVERIFY(!m.mainWindow.isVisible());
    QVERIFY(TrayIconShown());

    m.sim.printer().setStatus({fault[0], fault[1], fault[2], fault[3]});
    QTRY_VERIFY(m.form->isVisible());
    QVERIFY(m.mainWindow.isVisible());
    QVERIFY(!m.form->isMinimized());
    QVERIFY(!InTray);
    QVERIFY(!TrayIconShown());
    QCOMPARE(lamp(m.form, redLamp), QString("R"));

    // Hidden again while the fault stays: a fault lamp that is red already
    // does not call the windows back; a red working state does, every cycle.
    m.form->showMinimized();
    QTRY_VERIFY(InTray);
    const std::size_t sent = m.received().size();
    if (backAgainAfterMinimizing) {
        QTRY_VERIFY(m.form->isVisible());
        QVERIFY(!InTray);
    } else {
        // Three more readings (a query each) and still in the tray.
        QTRY_VERIFY(m.received().size() >= sent + 9);
        QVERIFY(!m.form->isVisible());
        QVERIFY(InTray);
    }
    QVERIFY(m.messages.messages().empty());
}

void TestHardwareStatus::trayIconClick_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("right click") << int(QSystemTrayIcon::Context) << true;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
}

// Minimizing while idle hides both windows behind one icon; a click brings them back.
void TestHardwareStatus::trayIconClick()
{
    QFETCH(int, reason);
    QFETCH(bool, comesBack);

    SetTrayAvailableOverride(true);
    Monitor m(PortCom);
    m.form->showMinimized();
    QTRY_VERIFY(InTray);
    QVERIFY(!m.form->isVisible());
    QVERIFY(!m.mainWindow.isVisible());
    QCOMPARE(qApp->findChildren<QSystemTrayIcon *>().size(), 1);
    QSystemTrayIcon *icon = qApp->findChild<QSystemTrayIcon *>();
    QVERIFY(icon->isVisible());
    QCOMPARE(icon->toolTip(), QString("VELTARUtility"));

    emit icon->activated(QSystemTrayIcon::ActivationReason(reason));
    // The icon runs its action once its own event handling is over.
    QVERIFY(testsupport::handlePostedEvents());
    QCOMPARE(m.form->isVisible(), comesBack);
    QCOMPARE(m.mainWindow.isVisible(), comesBack);
    QCOMPARE(bool(InTray), !comesBack);
    QCOMPARE(icon->isVisible(), !comesBack);
}

void TestHardwareStatus::minimizeWithoutNotificationArea()
{
    SetTrayAvailableOverride(false);
    Monitor m(PortCom);
    m.form->showMinimized();
    QTRY_VERIFY(m.mainWindow.isMinimized());
    QVERIFY(m.form->isMinimized());
    QVERIFY(!InTray);
    QVERIFY(!TrayIconShown());
}

// A printer that answers three bytes instead of four: after the reply
// time-out the box, the port closed, the window idle and shown again.
void TestHardwareStatus::failedExchangeReportsAndClosesThePort_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("fromTray");

    QTest::newRow("English") << "English" << FailEnglish << false;
    QTest::newRow("Chinese") << "Chinese" << QueryFailChinese << false;
    QTest::newRow("English, from the tray") << "English" << FailEnglish << true;
}

void TestHardwareStatus::failedExchangeReportsAndClosesThePort()
{
    QFETCH(QString, language);
    QFETCH(QString, message);
    QFETCH(bool, fromTray);

    SetTrayAvailableOverride(true);
    Monitor m(PortCom, language);
    m.start();
    QVERIFY(m.running());
    m.sim.printer().setStatus({0x04, 0, 0, 0});
    QTRY_COMPARE(lamp(m.form, "PaperendImage"), QString("R"));
    if (fromTray) {
        m.form->showMinimized();
        QTRY_VERIFY(InTray);
    }

    // The box is shown only after the whole reply time-out.
    sim::Faults faults = Monitor::answering();
    faults.answerShortBy = 1;
    m.sim.printer().setFaults(faults);
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE(int(m.messages.messages().size()), 1);
    QVERIFY(clock.elapsed() >= scaledMs(3000) - 20);
    const ShownMessage shown = testsupport::messageAt(m.messages, 0);
    QCOMPARE(shown.kind, MessageKind::Error);
    QCOMPARE(shown.text, message);

    QCOMPARE(ComInfor.Handle, -1);
    QTRY_VERIFY(idleButtons(m.form));
    QTRY_VERIFY(m.form->Poller() == nullptr);
    QVERIFY(showsNothing(m.form));
    QVERIFY(m.form->isVisible());
    QVERIFY(m.mainWindow.isVisible());
    QVERIFY(!InTray);
    QCOMPARE(int(m.messages.messages().size()), 1);

    // The port is free again for the next Start.
    QVERIFY(OpenPrinterPort());
    ClosePrinterPort();
}

void TestHardwareStatus::startFailsWhenThePortCannotOpen_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("message");

    QTest::newRow("COM held by another program, English") << int(PortCom) << "English" << FailEnglish;
    QTest::newRow("COM held by another program, Chinese") << int(PortCom) << "Chinese" << OpenFailChinese;
    QTest::newRow("USB device absent") << int(PortUsb) << "English" << FailEnglish;
}

void TestHardwareStatus::startFailsWhenThePortCannotOpen()
{
    QFETCH(int, kind);
    QFETCH(QString, language);
    QFETCH(QString, message);

    Monitor m(kind, language);
    int holder = -1;
    if (kind == PortCom) {
        // Another program holds the port with its lock.
        holder = ::open(m.sim.serialPath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    } else {
        USBInfor.DeviceIndex = 5;
    }

    m.start();
    if (holder >= 0)
        ::close(holder);
    QCOMPARE(int(m.messages.messages().size()), 1);
    QCOMPARE(testsupport::messageAt(m.messages, 0).kind, MessageKind::Error);
    QCOMPARE(testsupport::messageAt(m.messages, 0).text, message);
    QVERIFY(idleButtons(m.form));
    QCOMPARE(recordHandle(kind), -1);
    QVERIFY(m.form->Poller() == nullptr);
    QVERIFY(m.received().empty());
}

// The port opens but the first query cannot be written: the failure box, the
// port closed and free again, the window back to idle, nothing more sent.
void TestHardwareStatus::firstSendFailsEndsTheRun_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("COM, CTS held off") << int(PortCom);
    QTest::newRow("USB, write refused") << int(PortUsb);
}

void TestHardwareStatus::firstSendFailsEndsTheRun()
{
    QFETCH(int, kind);

    Monitor m(kind);
    std::unique_ptr<testsupport::StoppedSerialPort> stopped;
    std::unique_ptr<testsupport::RefusingUsbPrinter> refusing;
    if (kind == PortCom) {
        stopped = std::make_unique<testsupport::StoppedSerialPort>(QStringLiteral("COM1"));
        QVERIFY(stopped->isValid());
    } else {
        refusing = std::make_unique<testsupport::RefusingUsbPrinter>();
        QVERIFY(refusing->isValid());
    }

    m.start();
    QPointer<TInquireStatusThread> poller = m.form->Poller();
    QVERIFY(poller);
    QTRY_COMPARE(int(m.messages.messages().size()), 1);
    QCOMPARE(testsupport::messageAt(m.messages, 0).kind, MessageKind::Error);
    QCOMPARE(testsupport::messageAt(m.messages, 0).text, FailEnglish);
    QCOMPARE(recordHandle(kind), -1);
    QTRY_VERIFY(poller.isNull());
    QVERIFY(idleButtons(m.form));
    for (const QString &name : AllLamps)
        QCOMPARE(lamp(m.form, name), QString("-"));
    QCOMPARE(int(m.messages.messages().size()), 1);

    // The port is free for the next Start.
    QVERIFY(OpenPrinterPort());
    ClosePrinterPort();
}

void TestHardwareStatus::stopEndsTheRun_data() { testsupport::addPortKindRows(); }

void TestHardwareStatus::stopEndsTheRun()
{
    QFETCH(int, kind);
    Monitor m(kind);
    m.sim.printer().setStatus({0x01, 0x80, 0x35, 0x01});
    m.start();
    QTRY_COMPARE(text(m.form, "Byte2Label"), QString("35H"));
    QVERIFY(recordHandle(kind) != -1);

    button(m.form, "StopButton")->click();
    QVERIFY(!button(m.form, "StopButton")->isEnabled());
    QVERIFY(!button(m.form, "StartButton")->isEnabled());
    QVERIFY(!button(m.form, "ExitButton")->isEnabled());

    QTRY_VERIFY(idleButtons(m.form));
    QCOMPARE(recordHandle(kind), -1);
    QVERIFY(showsNothing(m.form));
    QTRY_VERIFY(m.form->Poller() == nullptr);
    QVERIFY(m.messages.messages().empty());

    // Start again on the same window: a new run shows the printer again.
    m.start();
    QTRY_COMPARE(text(m.form, "Byte2Label"), QString("35H"));
    QCOMPARE(lamp(m.form, "BundlerWaitStatusImage"), QString("R"));
    QCOMPARE(lamp(m.form, "PapernearendImage"), QString("R"));
}

// The failure box gives Start back before the ending poller has run its
// last steps. A Start pressed at once begins a new run, and the old run's
// remaining steps must not clear the new readings or re-enable Start and Exit.
void TestHardwareStatus::startRightAfterAFailureKeepsTheNewRunRunning()
{
    Monitor m(PortCom);
    m.start();
    QVERIFY(m.running());
    QPointer<TInquireStatusThread> failing = m.form->Poller();
    QPushButton *start = button(m.form, "StartButton");

    int boxes = 0;
    SetMessagePresenter([&](QWidget *, const ShownMessage &) {
        ++boxes;
        // The printer answers again, and the user presses Start as soon as
        // the box is gone: the click is queued before the poller goes on.
        m.sim.printer().setFaults(Monitor::answering());
        m.sim.printer().setStatus({0, 0, 0, 0x08});
        QMetaObject::invokeMethod(start, &QPushButton::click, Qt::QueuedConnection);
    });
    sim::Faults faults = Monitor::answering();
    faults.answerShortBy = 1;
    m.sim.printer().setFaults(faults);

    QTRY_COMPARE(boxes, 1);
    QTRY_VERIFY(failing.isNull());
    QTRY_COMPARE(text(m.form, "Byte3Label"), QString("08H"));
    QVERIFY(m.form->Poller() != nullptr);
    QVERIFY(!button(m.form, "StartButton")->isEnabled());
    QVERIFY(button(m.form, "StopButton")->isEnabled());
    QVERIFY(!button(m.form, "ExitButton")->isEnabled());
    QCOMPARE(lamp(m.form, "PrinterIdleImage"), QString("G"));
    QCOMPARE(boxes, 1);

    button(m.form, "StopButton")->click();
    QTRY_VERIFY(idleButtons(m.form));
}

// Closing the window while the poller reads, pauses or waits for the UI
// thread: no box, no further byte to the printer, the port free at once.
void TestHardwareStatus::closingStopsThePollerAtOnce_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("where");
    QTest::newRow("COM, in the read") << int(PortCom) << "read";
    QTest::newRow("COM, in the write") << int(PortCom) << "write";
    QTest::newRow("COM, in the pause") << int(PortCom) << "pause";
    QTest::newRow("COM, waiting for the window") << int(PortCom) << "handoff";
    QTest::newRow("USB, in the read") << int(PortUsb) << "read";
    QTest::newRow("USB, in the pause") << int(PortUsb) << "pause";
    QTest::newRow("USB, waiting for the window") << int(PortUsb) << "handoff";
}

void TestHardwareStatus::closingStopsThePollerAtOnce()
{
    QFETCH(int, kind);
    QFETCH(QString, where);

    Monitor m(kind);
    std::unique_ptr<testsupport::StoppedSerialPort> stopped;
    if (where == "read" && kind == PortCom) {
        // A printer that never answers keeps the poller in its 3000 ms read.
        setTimeScale(1.0);
        sim::Faults faults = Monitor::answering();
        faults.silent = true;
        m.sim.printer().setFaults(faults);
    } else if (where == "read") {
        // A late status reply keeps the poller inside the USB status call.
        setTimeScale(1.0);
        sim::Faults faults;
        faults.answerLateMs = 2500;
        m.sim.printer().setFaults(faults);
    } else if (where == "write") {
        // A printer that holds CTS off keeps the poller in its first write
        // (3000 ms + 200 ms per byte).
        setTimeScale(1.0);
        stopped = std::make_unique<testsupport::StoppedSerialPort>(QStringLiteral("COM1"));
        QVERIFY(stopped->isValid());
    }
    m.start();
    QPointer<TInquireStatusThread> poller = m.form->Poller();
    QVERIFY(poller);
    if (where == "read")
        // Both queries sent on COM (now reading), the one query on USB (now asking for the status).
        QTRY_COMPARE(m.received().size(), std::size_t(kind == PortCom ? 6 : 3));
    else if (where == "write")
        QTRY_COMPARE(lamp(m.form, "PrinterIdleImage"), QString("G")); // the first display ran: now writing
    else if (where == "pause")
        QVERIFY(m.running());
    // "handoff": closed before the window ran the poller's first display step.

    const std::size_t sentBeforeClose = m.received().size();
    QElapsedTimer clock;
    clock.start();
    m.form->close();
    QCOMPARE(recordHandle(kind), -1);
    if (where == "handoff") {
        // The window closes from the event loop, which then runs (and skips)
        // the step the poller is waiting for.
        QCoreApplication::processEvents();
    }
    // The next window can open the port right away.
    const bool reopened = OpenPrinterPort();
    ClosePrinterPort();
    setTimeScale(0.1);
    QVERIFY(reopened);
    QVERIFY(clock.elapsed() < 2000);

    QTRY_VERIFY(poller.isNull());
    QVERIFY(m.messages.messages().empty());
    QCOMPARE(m.received().size(), sentBeforeClose);
}

// The opener runs the window modally until it is closed; hiding it into the
// tray does not end it.
void TestHardwareStatus::openerRunsTheWindowUntilItCloses()
{
    ConfigDir config(QStringLiteral("Chinese"));
    SimPrinter sim;
    MessageRecorder messages;
    PortKind = PortCom;
    SetTrayAvailableOverride(true);
    QWidget mainWindow;
    mainWindow.setObjectName(QStringLiteral("MainForm"));
    mainWindow.show();

    bool returned = false;
    QString title;
    bool stayedOpenInTray = false;
    QTimer::singleShot(0, [&] {
        auto *form = mainWindow.findChild<THardwareStatusForm *>();
        if (!form)
            return;
        title = form->windowTitle();
        form->showMinimized();
        stayedOpenInTray = QTest::qWaitFor([&] { return InTray && !form->isVisible(); }, 5000) && !returned;
        emit qApp->findChild<QSystemTrayIcon *>()->activated(QSystemTrayIcon::Trigger);
        if (QTest::qWaitFor([&] { return form->isVisible(); }, 5000))
            button(form, "ExitButton")->click();
    });
    ShowHardwareStatusWindow(&mainWindow);
    returned = true;

    QCOMPARE(title, QString("打印机状态"));
    QVERIFY(stayedOpenInTray);
    QVERIFY(mainWindow.findChildren<THardwareStatusForm *>().isEmpty());
    QVERIFY(mainWindow.isVisible());
    QVERIFY(!InTray);
    RemoveTrayIcon();
    SetTrayAvailableOverride(std::nullopt);
}

// Both windows come back from the notification area where they stood. (On a
// desktop with a window manager a dialog shown again was placed anew, lower
// by its title bar; run this test on xcb under a window manager to see it.)
void TestHardwareStatus::trayRestoreKeepsThePlace()
{
    SetTrayAvailableOverride(true);
    Monitor m(PortCom);
    // Shown, framed and placed by the window manager, where there is one.
    QVERIFY(QTest::qWaitForWindowExposed(&m.mainWindow));
    QVERIFY(QTest::qWaitForWindowExposed(m.form));
    const QPoint formPlace = m.form->pos();
    const QPoint mainPlace = m.mainWindow.pos();

    for (int round = 0; round < 2; ++round) {
        m.form->showMinimized();
        QTRY_VERIFY(InTray);
        emit qApp->findChild<QSystemTrayIcon *>()->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(m.form->isVisible());
        QCOMPARE(m.form->pos(), formPlace);
        QCOMPARE(m.mainWindow.pos(), mainPlace);
    }
}

void TestHardwareStatus::escapeDoesNotClose_data()
{
    QTest::addColumn<bool>("monitoring");
    QTest::newRow("idle") << false;
    QTest::newRow("monitoring, Exit disabled") << true;
}

void TestHardwareStatus::escapeDoesNotClose()
{
    QFETCH(bool, monitoring);
    Monitor m(PortCom);
    QSignalSpy finished(m.form, &QDialog::finished);
    if (monitoring) {
        m.start();
        QVERIFY(m.running());
    }
    for (QWidget *target : {static_cast<QWidget *>(m.form), static_cast<QWidget *>(button(m.form, "StopButton"))})
        QTest::keyClick(target, Qt::Key_Escape);

    QCOMPARE(finished.count(), 0);
    QVERIFY(m.form->isVisible());
    QCOMPARE(button(m.form, "StopButton")->isEnabled(), monitoring);
    if (monitoring) {
        // Still polling.
        const std::size_t sent = m.received().size();
        QTRY_VERIFY(m.received().size() > sent);
    }
}

namespace {

// Adds up, in window coordinates, what the widgets of a window repaint.
struct PaintWatch : QObject {
    explicit PaintWatch(QWidget *window)
        : window(window)
    {
        window->installEventFilter(this);
        for (QWidget *w : window->findChildren<QWidget *>())
            w->installEventFilter(this);
    }
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            auto *w = static_cast<QWidget *>(object);
            const QRegion region = static_cast<QPaintEvent *>(event)->region();
            painted += region.translated(w->mapTo(window, QPoint(0, 0)));
            if (!w->objectName().isEmpty())
                names.insert(w->objectName());
        }
        return false;
    }
    qint64 area() const
    {
        qint64 sum = 0;
        for (const QRect &r : painted)
            sum += qint64(r.width()) * r.height();
        return sum;
    }
    QWidget *window;
    QRegion painted;
    QSet<QString> names;
};

} // namespace

// A reading repaints the controls whose content changed, and nothing when
// nothing changed.
void TestHardwareStatus::readingRepaintsOnlyWhatChanged()
{
    Monitor m(PortCom);
    QVERIFY(QTest::qWaitForWindowExposed(m.form));
    m.start();
    QVERIFY(m.running());
    QTRY_COMPARE(lamp(m.form, "PaperendImage"), QString("G"));
    QVERIFY(testsupport::handlePostedEvents()); // the first reading's repaints

    {
        PaintWatch watch(m.form);
        const std::size_t sent = m.received().size();
        // Four more queries: the poller sends each after showing the reading
        // before it, so three readings have been shown; then their repaints.
        QTRY_VERIFY_WITH_TIMEOUT(m.received().size() >= sent + 12, 20000);
        QVERIFY(testsupport::handlePostedEvents());
        QVERIFY2(watch.painted.isEmpty(), qPrintable(QStringList(watch.names.values()).join(',')));
    }

    // Paper near end: one lamp, one check box, one label, one more text line.
    PaintWatch watch(m.form);
    m.sim.printer().setStatusBit(1, 0, true);
    QTRY_COMPARE(lamp(m.form, "PapernearendImage"), QString("R"));
    QTRY_COMPARE(text(m.form, "Byte0Label"), QString("01H"));
    QVERIFY(testsupport::handlePostedEvents());
    const qint64 window = qint64(m.form->width()) * m.form->height();
    QVERIFY2(watch.area() < window / 5,
             qPrintable(QStringLiteral("%1 of %2 pixels: ").arg(watch.area()).arg(window)
                        + QStringList(watch.names.values()).join(',')));
    QVERIFY(!watch.names.contains(QStringLiteral("PaperendImage")));
}

void TestHardwareStatus::lampsSpeakToAssistiveTechnology_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("paperEndName");
    QTest::addColumn<QString>("bitName"); // Byte10
    QTest::newRow("English") << "English" << "Paper End" << "Status Byte1 bit 7";
    QTest::newRow("Chinese") << "Chinese" << "纸尽" << "状态位1 第7位";
}

void TestHardwareStatus::lampsSpeakToAssistiveTechnology()
{
    QFETCH(QString, language);
    QFETCH(QString, paperEndName);
    QFETCH(QString, bitName);
    Monitor m(PortCom, language);

    auto accessible = [&](const QString &name, QAccessible::Text what) {
        QWidget *w = m.form->findChild<QWidget *>(name);
        QAccessibleInterface *iface = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
        return iface ? iface->text(what) : QStringLiteral("<none>");
    };

    // Every lamp is named by its caption and says its colour.
    for (const QString &name : AllLamps) {
        auto *image = m.form->findChild<QLabel *>(name);
        QVERIFY(!accessible(name, QAccessible::Name).isEmpty());
        QCOMPARE(accessible(name, QAccessible::Name), image->parentWidget()->findChildren<QLabel *>().first()->text());
        QCOMPARE(accessible(name, QAccessible::Description), QString("grey"));
    }
    QCOMPARE(accessible("PaperendImage", QAccessible::Name), paperEndName);
    QCOMPARE(accessible("Byte10", QAccessible::Name), bitName);

    // Every visible control that has no caption of its own has a name.
    for (QWidget *w : m.form->findChildren<QWidget *>()) {
        const auto *label = qobject_cast<QLabel *>(w);
        const bool needsName = qobject_cast<QAbstractButton *>(w) || qobject_cast<QPlainTextEdit *>(w)
                               || (label && !label->pixmap().isNull());
        if (!needsName || !w->isVisible())
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY2(iface && !iface->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
    }

    // The descriptions follow the lamps.
    m.start();
    QVERIFY(m.running());
    QTRY_COMPARE(accessible("PaperendImage", QAccessible::Description), QString("green"));
    m.sim.printer().setStatusBit(1, 2, true);
    QTRY_COMPARE(accessible("PaperendImage", QAccessible::Description), QString("red"));
    QCOMPARE(lamp(m.form, "PaperendImage"), QString("R"));
    QCOMPARE(accessible("PrinterPrintingImage", QAccessible::Description), QString("grey"));
}

void TestHardwareStatus::timelineShowsFaultsSinceStart_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("toggleCaption");
    QTest::addColumn<QString>("timelineName");
    QTest::addColumn<QString>("paperEnd");
    QTest::addColumn<QString>("headUp");
    QTest::addColumn<QString>("now");
    QTest::newRow("English") << "English" << "Chart" << "Fault timeline" << "Paper End" << "Printer Head Up"
                             << "now";
    QTest::newRow("Chinese") << "Chinese" << "图表" << "故障时间线" << "纸尽" << "打印头抬起" << "现在";
}

// A fault that came and went before the timeline was switched on is on it;
// one still on at Stop closes there; switched off, the window is as before.
void TestHardwareStatus::timelineShowsFaultsSinceStart()
{
    QFETCH(QString, language);
    QFETCH(QString, toggleCaption);
    QFETCH(QString, timelineName);
    QFETCH(QString, paperEnd);
    QFETCH(QString, headUp);
    QFETCH(QString, now);

    Monitor m(PortCom, language);
    auto *toggle = m.form->findChild<TViewToggle *>("StatusTimelineToggle");
    QVERIFY(toggle);
    QVERIFY(!toggle->isChecked());
    QCOMPARE(toggle->text(), toggleCaption);
    QCOMPARE(QAccessible::queryAccessibleInterface(toggle)->text(QAccessible::Name), toggleCaption);
    const QSize defaultSize = m.form->size();
    QVERIFY(!m.form->findChild<TFaultTimelineView *>()); // made only when first shown

    m.start();
    QVERIFY(m.running());
    m.sim.printer().setStatusBit(1, 2, true);
    QTRY_COMPARE(lamp(m.form, "PaperendImage"), QString("R"));
    m.sim.printer().setStatusBit(1, 2, false);
    QTRY_COMPARE(lamp(m.form, "PaperendImage"), QString("G"));

    toggle->click();
    auto *timeline = m.form->findChild<TFaultTimelineView *>();
    QVERIFY(timeline);
    QVERIFY(timeline->isVisible());
    QVERIFY(m.form->height() > defaultSize.height());
    QCOMPARE(m.form->width(), defaultSize.width());
    QVERIFY(m.form->findChild<QGroupBox *>("GroupBox1")->geometry().contains(timeline->geometry()));
    QVERIFY(ViewOptionOn(QStringLiteral("StatusTimeline")));
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(timeline);
    QCOMPARE(iface->text(QAccessible::Name), timelineName);

    const QString time = QStringLiteral("\\d\\d:\\d\\d:\\d\\d");
    const auto lines = [&] { return iface->text(QAccessible::Description).split(QLatin1Char('\n')); };
    QCOMPARE(timeline->toolTip(), iface->text(QAccessible::Description));
    QVERIFY2(lines().size() == 1 && QRegularExpression(QStringLiteral("^%1 %2–%2$").arg(paperEnd, time)).match(lines()[0]).hasMatch(),
             qPrintable(lines().join('|')));

    m.sim.printer().setStatusBit(1, 1, true);
    QTRY_COMPARE(lines().size(), 2);
    QVERIFY2(QRegularExpression(QStringLiteral("^%1 %2–%3$").arg(headUp, time, now)).match(lines()[1]).hasMatch(),
             qPrintable(lines()[1]));

    button(m.form, "StopButton")->click();
    QTRY_VERIFY(idleButtons(m.form));
    QVERIFY(showsNothing(m.form));
    QVERIFY2(QRegularExpression(QStringLiteral("^%1 %2–%2$").arg(headUp, time)).match(lines().value(1)).hasMatch(),
             qPrintable(lines().join('|')));

    toggle->click();
    QVERIFY(!timeline->isVisible());
    QCOMPARE(m.form->size(), defaultSize);
    QVERIFY(!ViewOptionOn(QStringLiteral("StatusTimeline")));

    // Left on, the next window opens with it.
    toggle->click();
    THardwareStatusForm again(&m.mainWindow);
    again.ApplyLanguage(language);
    QVERIFY(again.findChild<TFaultTimelineView *>());
    QCOMPARE(again.size(), m.form->size());
}

void TestHardwareStatus::timelineShowsWhenThePrinterStoppedAnswering()
{
    Monitor m(PortCom);
    m.form->findChild<TViewToggle *>("StatusTimelineToggle")->click();
    m.start();
    QVERIFY(m.running());
    m.sim.printer().setStatusBit(1, 2, true);
    QTRY_COMPARE(lamp(m.form, "PaperendImage"), QString("R"));

    sim::Faults faults = Monitor::answering();
    faults.silent = true;
    m.sim.printer().setFaults(faults);
    QTRY_COMPARE(int(m.messages.messages().size()), 1);
    QTRY_VERIFY(idleButtons(m.form));

    const QString time = QStringLiteral("(\\d\\d:\\d\\d:\\d\\d)");
    const QStringList lines = m.form->findChild<TFaultTimelineView *>()->accessibleDescription().split('\n');
    QCOMPARE(lines.size(), 2);
    const QRegularExpressionMatch fault = QRegularExpression(QStringLiteral("^Paper End %1–%1$").arg(time)).match(lines[0]);
    const QRegularExpressionMatch silent = QRegularExpression(QStringLiteral("^No answer %1–%1$").arg(time)).match(lines[1]);
    QVERIFY2(fault.hasMatch() && silent.hasMatch(), qPrintable(lines.join('|')));
    // The fault is known up to the query the printer left unanswered.
    QCOMPARE(fault.captured(2), silent.captured(1));
    // "No answer" begins with that query, not when the wait for its reply ran
    // out: it spans at least the reply time-out (300 ms here), and ends the run.
    const FaultInterval noAnswer = m.form->Faults().Intervals().back();
    QCOMPARE(noAnswer.row, TimelineNoAnswerRow);
    QCOMPARE(m.form->Faults().Intervals().front().toMs, noAnswer.fromMs);
    QVERIFY2(noAnswer.toMs - noAnswer.fromMs >= scaledMs(3000) - 20, qPrintable(QString::number(noAnswer.toMs - noAnswer.fromMs)));
}

void TestHardwareStatus::timelineStaysOnTheScreen_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "English";
    QTest::newRow("Chinese") << "Chinese";
}

// Nine faults, three red working states and "No answer" are more rows than
// the screen has room for: the window stays whole on the screen, the
// timeline scrolls, and its axis and the row of the newest fault stay in view.
void TestHardwareStatus::timelineStaysOnTheScreen()
{
    QFETCH(QString, language);
    Monitor m(PortCom, language);
    // A large desktop font, as a technician with poor sight sets it: the
    // window grows with it, and the rows no longer fit below it.
    QFont large = m.form->font();
    large.setPointSize(10);
    m.form->setFont(large);
    m.form->findChild<TViewToggle *>("StatusTimelineToggle")->click();
    auto *timeline = m.form->findChild<TFaultTimelineView *>();
    const QRect free = m.form->screen()->availableGeometry();
    // At the bottom of the screen, where each new row would push it further down.
    m.form->move(m.form->x(), free.bottom() - m.form->frameGeometry().height() + 1);
    m.start();
    QVERIFY(m.running());

    const auto onScreen = [&] {
        const QRect frame = m.form->frameGeometry();
        return free.contains(frame) && m.form->rect().contains(timeline->geometry())
               && timeline->geometry().bottom() < m.form->findChild<QGroupBox *>("GroupBox1")->geometry().bottom();
    };
    const auto newestShown = [&] {
        const std::vector<int> shown = timeline->ShownRows();
        return std::find(shown.begin(), shown.end(), m.form->Faults().Intervals().back().row) != shown.end();
    };
    std::size_t rows = 0;
    for (std::uint8_t state : {0x10, 0x11, 0x12}) {
        m.sim.printer().setStatus({0x9F, 0x84, state, 0x01});
        rows = state == 0x10 ? 10 : rows + 1;
        QTRY_COMPARE(m.form->Faults().Rows().size(), rows);
        QVERIFY2(onScreen(), qPrintable(QDebug::toString(m.form->frameGeometry())));
        QVERIFY(newestShown());
    }
    sim::Faults faults = Monitor::answering();
    faults.silent = true;
    m.sim.printer().setFaults(faults);
    QTRY_COMPARE(int(m.messages.messages().size()), 1);
    QCOMPARE(m.form->Faults().Rows().size(), std::size_t(13));
    QVERIFY2(onScreen(), qPrintable(QDebug::toString(m.form->frameGeometry())));
    QCOMPARE(timeline->ShownRows().back(), TimelineNoAnswerRow);

    // The rows that do not fit are a scroll away.
    auto *scroll = timeline->findChild<QScrollBar *>("FaultTimelineScroll");
    QVERIFY(scroll && scroll->isVisible());
    QVERIFY(int(timeline->ShownRows().size()) < 13);
    QVERIFY(!QAccessible::queryAccessibleInterface(scroll)->text(QAccessible::Name).isEmpty());
    scroll->setValue(scroll->minimum());
    QCOMPARE(timeline->ShownRows().front(), m.form->Faults().Rows().front());
    // Every interval is still in the description, scrolled or not.
    QCOMPARE(timeline->accessibleDescription().split('\n').size(), 13);
}

// Each reading refreshes the timeline; it is painted again only where its
// picture changed, and it paints all of itself, not the window behind it.
void TestHardwareStatus::timelinePaintsOnlyAChange()
{
    struct PaintCounter : QObject {
        int paints = 0;
        QRegion last;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                ++paints;
                last = static_cast<QPaintEvent *>(event)->region();
            }
            return false;
        }
    };
    FaultTimeline record;
    record.Start(0);
    record.Reading(0, {0x04, 0, 0, 0}); // paper end, from the start on
    TFaultTimelineView view(record);
    view.resize(541, view.PreferredHeight());
    PaintCounter counter;
    view.installEventFilter(&counter);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.testAttribute(Qt::WA_OpaquePaintEvent));
    view.Refresh(60'000);
    QTRY_VERIFY(counter.paints > 0);
    QCoreApplication::sendPostedEvents();
    const int painted = counter.paints;

    view.Refresh(60'000); // the same picture
    QCoreApplication::sendPostedEvents();
    QCOMPARE(counter.paints, painted);

    // Past the axis' end the scale changes: all of it is painted again.
    view.Refresh(62'000);
    QTRY_VERIFY(counter.paints > painted);
    QCOMPARE(counter.last.boundingRect(), view.rect());
    // A second later the scale holds: only the open bar's end is painted,
    // a few pixels of one row.
    const int rescaled = counter.paints;
    view.Refresh(63'000);
    QTRY_VERIFY(counter.paints > rescaled);
    const QRect end = counter.last.boundingRect();
    QVERIFY2(end.width() <= 10 && end.height() < view.height() / 3,
             qPrintable(QStringLiteral("painted %1x%2").arg(end.width()).arg(end.height())));

    record.Reading(70'000, {0, 0, 0, 0}); // the fault ends: its bar stops growing
    view.Refresh(90'000);
    QTRY_VERIFY(counter.paints > painted);
}

QTEST_MAIN(TestHardwareStatus)
#include "tst_hardwarestatus.moc"
