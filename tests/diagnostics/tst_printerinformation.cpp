// The printer information window against the virtual printer on COM1 and on
// the virtual USB backend.

#include "diagnostics/PrinterInformation.h"
#include "link/PrinterLink.h"
#include "support/TestSupport.h"
#include "ui/Messages.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QtTest>

using namespace veltar;
using testsupport::ConfigDir;
using testsupport::SimPrinter;

namespace {

// Checks the printer information window against a simulated printer on the serial and the USB
// line: the values it shows, its captions in both languages, and how it ends when the printer is
// silent or the port cannot be opened. A fixture prepares the language, the port globals and the
// simulator's faults, and then the form is built, which does the whole query inside its
// constructor. The tests afterwards read labels, recorded messages, received bytes and the port
// handles. Port kind, port name, model and time scale are globals, so they must be set before the
// form is constructed.
const QString FailureEnglish = QStringLiteral(
    "Fail to get the printer'information\n\rPlease check the communication between the printer and PC!");
const QString FailureChinese = QStringLiteral("获取打印机信息失败\n\r请检查打印机通讯是否正常！");

// The label must exist under exactly this object name, odd spellings included, because the result
// of findChild is used without a null test.
QString text(QWidget *form, const char *name) { return form->findChild<QLabel *>(name)->text(); }

QStringList values(QWidget *form)
{
    // The order here is the order of the "shown" lists in showsThePrinter_data: name, version,
    // resolution, speed, darkness, bundler mode, wait time.
    return {text(form, "PirnterNameText"), text(form, "VersionText"),   text(form, "ResolutinText"),
            text(form, "PrintSpeedText"),  text(form, "DarkScaleText"), text(form, "BundlerModeText"),
            text(form, "BundlerWaitTimeText")};
}

// The virtual printer on COM1 or USB device 0, answering as a real printer does.
struct Printer {
    Printer(int kind, const QString &language) : config(language)
    {
        // The serial line needs no extra step, whereas a USB device has to be started and selected
        // by index first.
        if (kind == PortUsb) {
            sim.startUsb(1);
            USBInfor.DeviceIndex = 0;
        }
        PortKind = kind;
        sim::Faults faults;
        faults.answerLateMs = 20;
        sim.printer().setFaults(faults);
    }
    void silence()
    {
        // Starts from the current faults so that the 20 ms answer delay set by the constructor
        // stays in force and only the silence is added.
        sim::Faults faults = sim.printer().faults();
        faults.silent = true;
        sim.printer().setFaults(faults);
    }

    // Members are built in this order and destroyed in reverse, so the configuration is in place
    // before the simulator starts and outlives both it and the recorder.
    ConfigDir config;
    SimPrinter sim;
    MessageRecorder messages;
};

} // namespace

class TestPrinterInformation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void showsThePrinter_data();
    void showsThePrinter();
    void captions_data();
    void captions();
    void silentPrinterClosesTheWindow_data();
    void silentPrinterClosesTheWindow();
    void portThatCannotOpenClosesTheWindow();
};

void TestPrinterInformation::initTestCase() { setTimeScale(0.1); } // 3000 ms -> 300 ms

void TestPrinterInformation::cleanupTestCase() { setTimeScale(1.0); }

void TestPrinterInformation::showsThePrinter_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("resolution");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("shown");

    // Resolution parameter 1 is shown as 300 X 300 DPI and 0 as 203 X 203 DPI; mode 1 reads
    // "Present" in English.
    QTest::newRow("COM, English")
        << int(PortCom) << "English" << 1 << 1
        << QStringList{"KRX-410", "KRX-410 V1.08", "300 X 300 DPI", "100 MM/S", "110", "Present", "10S"};
    QTest::newRow("USB, Chinese")
        << int(PortUsb) << "Chinese" << 0 << 4
        << QStringList{"KRX-410", "KRX-410 V1.08", "203 X 203 DPI", "100 MM/S", "110", "指令控制模式", "10S"};
    QTest::newRow("mode 3 keeps the design text")
        << int(PortCom) << "English" << 0 << 3
        << QStringList{"KRX-410", "KRX-410 V1.08", "203 X 203 DPI", "100 MM/S", "110", "BundlerMode", "10S"};
}

void TestPrinterInformation::showsThePrinter()
{
    QFETCH(int, kind);
    QFETCH(QString, language);
    QFETCH(int, resolution);
    QFETCH(int, mode);
    QFETCH(QStringList, shown);

    Printer p(kind, language);
    p.sim.printer().setParameter(208, static_cast<std::uint16_t>(resolution));
    // 0x64 is 100, which every row expects as "100 MM/S".
    p.sim.printer().setParameter(6, 0x64);
    p.sim.printer().setParameter(96, static_cast<std::uint16_t>(mode));

    TPrinterInformationForm form;
    // The labels are already filled here, before show() and without an event loop run by the test,
    // because the constructor has done the queries.
    QCOMPARE(values(&form), shown);
    QVERIFY(!form.Failed());
    QVERIFY(p.messages.messages().empty());
    QCOMPARE(kind == PortUsb ? USBInfor.Handle : ComInfor.Handle, -1);
    const auto received = p.sim.printer().received(kind == PortUsb ? sim::Line::Usb : sim::Line::Serial);
    // 21 bytes is seven times the 3 bytes that a silent printer receives before the series is
    // given up.
    QCOMPARE(received.size(), std::size_t(21));

    // After success the window stays until the user closes it: its close
    // timer runs out and leaves it open.
    auto *closeTimer = form.findChild<QTimer *>("Timer1");
    QVERIFY(closeTimer);
    // The spy is connected before the test lets events run, so the timeout cannot slip by unseen;
    // wait() then runs the event loop for up to 5 s.
    QSignalSpy ranOut(closeTimer, &QTimer::timeout);
    form.show();
    QVERIFY(ranOut.wait());
    QVERIFY(form.isVisible());
    QVERIFY(!closeTimer->isActive());
    // A long name widens the window instead of being cut off.
    QLabel *name = form.findChild<QLabel *>("PirnterNameText");
    QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->width());
}

void TestPrinterInformation::captions_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("nameLabel");
    QTest::addColumn<QString>("waitLabel");
    QTest::newRow("English") << "English" << 1 << "Printer Information" << "Printer Name:" << "Presenter WaitTime:";
    QTest::newRow("Chinese, model 1") << "Chinese" << 1 << "打印机信息" << "打印机名称:" << "容纸器等待时间:";
    QTest::newRow("Chinese, model 2") << "Chinese" << 2 << "打印机信息" << "打印机名称:" << "纸器等待时间:";
}

void TestPrinterInformation::captions()
{
    QFETCH(QString, language);
    QFETCH(int, model);
    QFETCH(QString, title);
    QFETCH(QString, nameLabel);
    QFETCH(QString, waitLabel);

    Printer p(PortCom, language);
    // Set before the form is built and before ApplyLanguage, since the Chinese wait time caption
    // differs between models 1 and 2.
    PrinterModel = model;
    TPrinterInformationForm form;
    form.ApplyLanguage(language);
    // Put back before the first compare: a failing QCOMPARE returns from the function at once and
    // would leave model 2 to the tests that follow.
    PrinterModel = 1;
    QCOMPARE(form.windowTitle(), title);
    QCOMPARE(text(&form, "StaticText2"), nameLabel);
    QCOMPARE(text(&form, "StaticText7"), waitLabel);
    for (QLabel *label : form.findChildren<QLabel *>())
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->objectName()));
}

void TestPrinterInformation::silentPrinterClosesTheWindow_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("message");
    QTest::newRow("COM, English") << int(PortCom) << "English" << "Error" << FailureEnglish;
    // A silent serial printer's Chinese text comes in the standard error dialog.
    QTest::newRow("COM, Chinese") << int(PortCom) << "Chinese" << "Error" << FailureChinese;
    QTest::newRow("USB, Chinese") << int(PortUsb) << "Chinese" << "错误" << FailureChinese;
}

void TestPrinterInformation::silentPrinterClosesTheWindow()
{
    QFETCH(int, kind);
    QFETCH(QString, language);
    QFETCH(QString, caption);
    QFETCH(QString, message);

    Printer p(kind, language);
    p.silence();
    // A window still open after 5 s would be a fault: close it so the test ends.
    bool stillOpen = false;
    QTimer::singleShot(5000, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *form = qobject_cast<TPrinterInformationForm *>(w); form && form->isVisible()) {
                stillOpen = true;
                form->reject();
            }
        }
    });
    // Returns only when the window has gone, so everything below sees the final state.
    ShowPrinterInformationWindow(nullptr);
    QVERIFY(!stillOpen);
    QCOMPARE(p.messages.messages().size(), std::size_t(1));
    QCOMPARE(testsupport::messageAt(p.messages, 0).kind, MessageKind::Error);
    QCOMPARE(testsupport::messageAt(p.messages, 0).caption, caption);
    QCOMPARE(p.messages.lastText(), message);
    QCOMPARE(kind == PortUsb ? USBInfor.Handle : ComInfor.Handle, -1);
    // The series ended at the first query.
    QCOMPARE(p.sim.printer().received(kind == PortUsb ? sim::Line::Usb : sim::Line::Serial).size(), std::size_t(3));
}

void TestPrinterInformation::portThatCannotOpenClosesTheWindow()
{
    Printer p(PortCom, QStringLiteral("English"));
    ComInfor.PortName = QStringLiteral("COM8");
    // Points COM8 at a device path that does not exist, so opening it fails. The variable is
    // needed only while the constructor runs and is removed right after it.
    qputenv("VELTAR_PORT_COM8", QByteArray("/nonexistent/ttyS7"));
    TPrinterInformationForm form;
    qunsetenv("VELTAR_PORT_COM8");
    QVERIFY(form.Failed());
    QCOMPARE(p.messages.lastText(), FailureEnglish);
    // Still the text from the design: without a port, no answer replaced it.
    QCOMPARE(text(&form, "VersionText"), QStringLiteral("Version"));
    // The fallback ends exec() with Rejected, so the Accepted expected below proves that the
    // window closed by itself.
    QTimer::singleShot(5000, &form, &QDialog::reject);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(form.exec(), int(QDialog::Accepted));
    QVERIFY(clock.elapsed() < 5000);
}

QTEST_MAIN(TestPrinterInformation)
#include "tst_printerinformation.moc"
