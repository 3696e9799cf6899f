// The AD converter window with its poller, against the virtual printer on a
// pseudo-terminal (COM1) and on the virtual USB backend.

#include "diagnostics/ADConverter.h"
#include "link/PrinterLink.h"
#include "support/TestSupport.h"
#include "ui/Messages.h"
#include "ui/PlotView.h"

#include <QAccessible>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace veltar;
using testsupport::ConfigDir;
using testsupport::SimPrinter;

namespace {

// The order "\n\r" is part of the expected text, since the recorded message is compared with it
// character for character.
const QString FailureEnglish =
    QStringLiteral("Fail to get the status of printer\n\rPlease check the communication between the printer and PC!");

using Readings = std::array<std::uint8_t, 9>;

// Yields null when no button of that name exists, and callers use the result unchecked, so the
// names must match those in the form.
QPushButton *button(QWidget *form, const char *name) { return form->findChild<QPushButton *>(name); }

// Reads Edit0 to Edit8 in that order, so position i in the list is sensor i. A missing box would
// be a null dereference here, not a failed comparison.
QStringList shownValues(QWidget *form)
{
    QStringList out;
    for (int i = 0; i < 9; ++i)
        out << form->findChild<QLineEdit *>(QStringLiteral("Edit%1").arg(i))->text();
    return out;
}

// The text of a cleared box. A real reading of zero volts shows as "0.000", so a comparison with
// this list tells "not polling" from "polling and reading zero".
const QStringList AllZero(9, QStringLiteral("0"));

// The state when no polling runs: Start and Exit can be pressed, Stop cannot. During polling all
// three are the other way round.
bool idleButtons(QWidget *form)
{
    return button(form, "StartButton")->isEnabled() && !button(form, "StopButton")->isEnabled()
           && button(form, "ExitButton")->isEnabled();
}

// The toggle exists from the start, but the chart below it is created only when first wanted, so
// `chart()` gives null before that. After switching off, the chart still exists and is merely
// hidden.
QCheckBox *chartToggle(QWidget *form) { return form->findChild<QCheckBox *>(QStringLiteral("ADChartToggle")); }
TPlotView *chart(QWidget *form) { return form->findChild<TPlotView *>(QStringLiteral("ADChart")); }

// The y values of one sensor's line as the chart holds them.
QList<double> chartValues(QWidget *form, int sensor)
{
    // The chart must exist by now. A gap in the curve is a point too and comes out as NaN, so the
    // list can be longer than the number of readings.
    QList<double> out;
    for (const QPointF &p : chart(form)->plot().series[sensor].points)
        out << p.y();
    return out;
}

// Each port kind keeps its handle in its own global record, and -1 there means closed. The tests
// read it to see that the form has given up the port.
int &recordHandle(int kind) { return kind == PortUsb ? USBInfor.Handle : ComInfor.Handle; }

// One AD converter window with the virtual printer on COM1 or USB device 0
// and every message box recorded.
struct Converter {
    // The configuration, the simulated printer and the message recorder are members, so they are
    // in place before the body creates the form. The port kind and `ADValues` are globals that
    // outlive a test, so they are set again here for each window.
    explicit Converter(int kind, const QString &language = QStringLiteral("English")) : config(language), kind(kind)
    {
        if (kind == PortUsb) {
            sim.startUsb(1);
            USBInfor.DeviceIndex = 0;
        }
        PortKind = kind;
        sim.printer().setFaults(answering());
        ADValues.fill(0);
        form = new TADConverterForm;
        form->ApplyLanguage(language);
        form->show();
    }

    // The poller can outlive the form, so a guarded pointer is taken while the form can still be
    // asked for it. The wait runs the event loop until the thread object is gone; only then are
    // the members destroyed, so the poller never talks to a simulated printer that no longer
    // exists.
    ~Converter()
    {
        QPointer<TInquireADValueThread> poller = form->Poller();
        form->close();
        delete form;
        [[maybe_unused]] const bool ended = QTest::qWaitFor([&] { return poller.isNull(); }, 10000);
    }

    // A real printer answers a few milliseconds after the query.
    static sim::Faults answering()
    {
        // Also the starting point for the silent and short-reply faults, which change one more
        // field of this value.
        sim::Faults faults;
        faults.answerLateMs = 20;
        return faults;
    }

    void start() { button(form, "StartButton")->click(); }
    // Waiting runs the event loop, which lets the poller's updates reach the boxes. The result is
    // false if the nine texts do not all match at the same moment within 5 s.
    bool shows(const QStringList &values)
    {
        return QTest::qWaitFor([&] { return shownValues(form) == values; }, 5000);
    }
    // A query is three bytes long, so the byte count divided by 3 is the number of complete
    // queries: 6 bytes give 2, and 7 still give 2.
    std::size_t queriesReceived()
    {
        return sim.printer().received(kind == PortUsb ? sim::Line::Usb : sim::Line::Serial).size() / 3;
    }

    // Members are destroyed in reverse order, after the destructor body has deleted the form and
    // waited for its poller. Keep the form a plain pointer deleted there, or that order is lost.
    ConfigDir config;
    SimPrinter sim;
    MessageRecorder messages;
    int kind;
    TADConverterForm *form = nullptr;
};

} // namespace

// Qt Test calls the private slots in the order declared, and a slot ending in `_data` supplies the
// rows for the one it is named after. The tests share global state (port records, `ADValues`, time
// scale, default locale), so a test that alters the scale or the locale puts it back.
class TestADConverter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void voltageFormat_data();
    void voltageFormat();
    void captions_data();
    void captions();
    void readingsFollowThePrinter_data();
    void readingsFollowThePrinter();
    void shortSerialReplyKeepsTheLaterRows();
    void silentPrinterReportsAndClosesThePort_data();
    void silentPrinterReportsAndClosesThePort();
    void startFailsWhenThePortCannotOpen();
    void stopClearsAtOnce_data();
    void stopClearsAtOnce();
    void startRightAfterStopRunsOnePoller();
    void closingDuringAReadReturnsAtOnce();
    void chartWidensAndRestoresTheWindow_data();
    void chartWidensAndRestoresTheWindow();
    void chartKeepsTheCurveOverStopAndFailure();
    void chartWritesNumbersAsTheValueBoxes_data();
    void chartWritesNumbersAsTheValueBoxes();
    void exportWritesTheReadings_data();
    void exportWritesTheReadings();
};

void TestADConverter::initTestCase()
{
    // 1000 ms pause -> 100 ms, 3000 ms reply time-out -> 300 ms.
    setTimeScale(0.1);
    // The value boxes follow the default locale, so it is pinned here. Otherwise texts such as
    // "0.500" would depend on the machine running the test.
    QLocale::setDefault(QLocale::c());
}

void TestADConverter::cleanupTestCase() { setTimeScale(1.0); }

// The expected texts are raw * 2.5 / 255 to three decimals: 1 gives 0.0098 and so "0.010", 51
// gives exactly 0.5, and 128 gives 1.2549 and so "1.255".
void TestADConverter::voltageFormat_data()
{
    QTest::addColumn<int>("raw");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "C" << "0.000";
    QTest::newRow("1 rounds up") << 1 << "C" << "0.010";
    QTest::newRow("51") << 51 << "C" << "0.500";
    QTest::newRow("128 rounds half up") << 128 << "C" << "1.255";
    QTest::newRow("255 full scale") << 255 << "C" << "2.500";
    QTest::newRow("German separator") << 128 << "de_DE" << "1,255";
}

void TestADConverter::voltageFormat()
{
    QFETCH(int, raw);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(locale));
    // The text is kept and the locale put back before the comparison, because a failing QCOMPARE
    // returns from the function and would leave the German locale to later tests.
    const QString shown = ADVoltageText(static_cast<std::uint8_t>(raw));
    QLocale::setDefault(QLocale::c());
    QCOMPARE(shown, text);
}

// The leading spaces in `row8` are part of the captions set for English and Chinese. The language
// "-1" matches neither, so the row expects the caption without them.
void TestADConverter::captions_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("row8");
    QTest::addColumn<QString>("start");
    QTest::newRow("English") << "English" << "Analog / Digital Converter" << "     Form in sensor" << "&Start";
    QTest::newRow("Chinese") << "Chinese" << "AD转换" << "       入纸传感器" << "开始(&S)";
    QTest::newRow("another language keeps the design") << "-1" << "Analog / Digital Converter"
                                                       << "Form in sensor" << "&Start";
}

// Every caption is set and fits where it stands, so nothing is cut off.
void TestADConverter::captions()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, row8);
    QFETCH(QString, start);

    Converter c(PortCom, language);
    QCOMPARE(c.form->windowTitle(), title);
    QCOMPARE(c.form->findChild<QLabel *>("StaticText7")->text(), row8);
    QCOMPARE(button(c.form, "StartButton")->text(), start);
    QCOMPARE(shownValues(c.form), AllZero);
    QVERIFY(idleButtons(c.form));
    // Labels are measured with their own font, so a translation that grows too long for its fixed
    // place fails here under the name of the label.
    for (QLabel *label : c.form->findChildren<QLabel *>()) {
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                 qPrintable(label->objectName()));
        // A label's geometry is relative to its parent, which need not be the form. Shifting it by
        // the parent's position in the form makes it comparable with the form's rectangle.
        QVERIFY2(c.form->rect().contains(label->geometry().translated(label->parentWidget()->mapTo(c.form, QPoint()))),
                 qPrintable(label->objectName()));
    }
    // The '&' only marks the shortcut key and takes no room on the button, so it is removed before
    // measuring. The comparison is strict, which leaves at least one pixel spare.
    for (QPushButton *b : c.form->findChildren<QPushButton *>())
        QVERIFY(b->fontMetrics().horizontalAdvance(b->text().remove('&')) < b->width());
}

void TestADConverter::readingsFollowThePrinter_data() { testsupport::addPortKindRows(); }

void TestADConverter::readingsFollowThePrinter()
{
    QFETCH(int, kind);
    Converter c(kind);
    // The first five values all differ, so a row showing another sensor's reading would be
    // noticed.
    c.sim.printer().setAdReadings({0x00, 0x01, 0x33, 0x80, 0xFF, 0x00, 0x00, 0x00, 0x00});
    c.start();
    // No event loop runs between the click and these checks, so the Start handler itself must
    // switch the buttons rather than leave it to the first reading.
    QVERIFY(!button(c.form, "StartButton")->isEnabled());
    QVERIFY(button(c.form, "StopButton")->isEnabled());
    QVERIFY(!button(c.form, "ExitButton")->isEnabled());
    QVERIFY(c.shows({"0.000", "0.010", "0.500", "1.255", "2.500", "0.000", "0.000", "0.000", "0.000"}));
    // The first byte is looked up on the line in use, which shows that the query went out over the
    // chosen port.
    QCOMPARE(c.sim.printer().received(kind == PortUsb ? sim::Line::Usb : sim::Line::Serial).at(0), 0x10);

    // The printer's sensors change while the window polls.
    c.sim.printer().setAdReadings({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x33});
    // Only the last sensor differs this time, so the ninth byte must land in the ninth row.
    QVERIFY(c.shows({"2.500", "2.500", "2.500", "2.500", "2.500", "2.500", "2.500", "2.500", "0.500"}));
    QVERIFY(c.messages.messages().empty());
}

// A serial reply whose first bytes come alone updates only their rows.
void TestADConverter::shortSerialReplyKeepsTheLaterRows()
{
    Converter c(PortCom);
    c.sim.printer().setAdReadings({0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33});
    c.start();
    QVERIFY(c.shows(QStringList(9, "0.500")));

    sim::Faults faults = Converter::answering();
    // Nine bytes less four leaves five, so only rows 0 to 4 can change.
    faults.answerShortBy = 4;
    c.sim.printer().setFaults(faults);
    // The last four values are zero so that a wrong update would show: rows 5 to 8 must stay at
    // the earlier "0.500" and not turn to "0.000".
    c.sim.printer().setAdReadings({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
    QVERIFY(c.shows({"2.500", "2.500", "2.500", "2.500", "2.500", "0.500", "0.500", "0.500", "0.500"}));
    // The shared array behind the boxes keeps the old raw value as well, and a short reply is not
    // reported as a failure.
    QCOMPARE(ADValues[5], std::uint8_t(0x33));
    QVERIFY(c.messages.messages().empty());
}

// With `afterReadings` false the printer is silent before Start, so the very first exchange fails.
// With true it falls silent only once values are on show, which also proves that the boxes are
// cleared.
void TestADConverter::silentPrinterReportsAndClosesThePort_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("afterReadings");
    QTest::newRow("COM, first cycle") << int(PortCom) << false;
    QTest::newRow("COM, after readings") << int(PortCom) << true;
    QTest::newRow("USB, after readings") << int(PortUsb) << true;
}

void TestADConverter::silentPrinterReportsAndClosesThePort()
{
    QFETCH(int, kind);
    QFETCH(bool, afterReadings);
    Converter c(kind);
    c.sim.printer().setAdReadings({0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33});
    sim::Faults silent = Converter::answering();
    silent.silent = true;
    if (!afterReadings)
        c.sim.printer().setFaults(silent);
    c.start();
    if (afterReadings) {
        QVERIFY(c.shows(QStringList(9, "0.500")));
        c.sim.printer().setFaults(silent);
    }
    // The message comes only after the reply time-out, so the test has to wait for it. Everything
    // checked below must already be done when the box appears.
    QTRY_COMPARE(c.messages.messages().size(), std::size_t(1));
    QCOMPARE(testsupport::messageAt(c.messages, 0).kind, MessageKind::Error);
    QCOMPARE(c.messages.lastText(), FailureEnglish);
    QCOMPARE(shownValues(c.form), AllZero);
    QVERIFY(idleButtons(c.form));
    QCOMPARE(recordHandle(kind), -1);
    // The port is free again for the next Start.
    QVERIFY(OpenPrinterPort());
    ClosePrinterPort();
}

void TestADConverter::startFailsWhenThePortCannotOpen()
{
    Converter c(PortCom, QStringLiteral("Chinese"));
    ComInfor.PortName = QStringLiteral("COM8"); // no device behind it
    // The variable maps the port name to a device path, here one that does not exist. It is
    // removed right after Start, before any check can return early and leave it set.
    qputenv("VELTAR_PORT_COM8", QByteArray("/nonexistent/ttyS7"));
    c.start();
    qunsetenv("VELTAR_PORT_COM8");
    // No waiting here: opening is tried within the click, so the message is already recorded when
    // `start()` returns, and no poller has been created.
    QCOMPARE(c.messages.messages().size(), std::size_t(1));
    QCOMPARE(testsupport::messageAt(c.messages, 0).caption, QStringLiteral("错误"));
    QCOMPARE(c.messages.lastText(), QStringLiteral("获取打印机状态失败\n\r请检查打印机通讯是否正常！"));
    QVERIFY(idleButtons(c.form));
    QVERIFY(c.form->Poller() == nullptr);
}

void TestADConverter::stopClearsAtOnce_data() { testsupport::addPortKindRows(); }

void TestADConverter::stopClearsAtOnce()
{
    QFETCH(int, kind);
    Converter c(kind);
    c.sim.printer().setAdReadings({0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33});
    c.start();
    QVERIFY(c.shows(QStringList(9, "0.500")));
    // Taken before Stop so that the end of this very thread can be watched, whatever the form's
    // own pointer says afterwards.
    QPointer<TInquireADValueThread> poller = c.form->Poller();
    // No events are handled between creating the spy and pressing Stop, so any signal it counts
    // was sent after Stop and would be an error.
    QSignalSpy shown(c.form, &TADConverterForm::ADValuesShown);

    button(c.form, "StopButton")->click();
    // Checked without waiting, since the click handler must clear the boxes itself and not leave
    // that to the poller.
    QCOMPARE(shownValues(c.form), AllZero);
    QVERIFY(idleButtons(c.form));
    // Nothing the ending poller still had in hand reaches the window: once it
    // has ended, every step it handed over has run or was skipped.
    QTRY_VERIFY(poller.isNull());
    // Runs whatever the poller had queued for the window before it ended. Without this, a late
    // update could still be waiting and the zero count would prove nothing.
    QVERIFY(testsupport::handlePostedEvents());
    QCOMPARE(shown.count(), 0);
    QCOMPARE(shownValues(c.form), AllZero);
    QCOMPARE(recordHandle(kind), -1);
    QVERIFY(c.messages.messages().empty());
}

// Start at once after Stop: the old poller gives up the port before the new
// one runs, and only the new one keeps asking.
void TestADConverter::startRightAfterStopRunsOnePoller()
{
    Converter c(PortCom);
    c.sim.printer().setAdReadings({0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33});
    c.start();
    QVERIFY(c.shows(QStringList(9, "0.500")));
    // Kept to tell the two threads apart and to see the first one end.
    QPointer<TInquireADValueThread> first = c.form->Poller();

    button(c.form, "StopButton")->click();
    c.start();
    // The old poller may still hold the port at this moment, so an empty list means that the
    // second Start coped with that instead of reporting a failure.
    QVERIFY(c.messages.messages().empty());
    QPointer<TInquireADValueThread> second = c.form->Poller();
    QVERIFY(second && second != first);
    QTRY_VERIFY(first.isNull());
    QVERIFY(c.shows(QStringList(9, "0.500")));

    // One poller: every reading shown comes one query after the one before.
    std::vector<std::size_t> queriesAtReading;
    // Notes the query count at the moment each reading is shown. The lambda writes to a local
    // vector that dies before the form does, so the connection is cut as soon as enough readings
    // are in.
    const auto counting = connect(c.form, &TADConverterForm::ADValuesShown, c.form,
                                  [&] { queriesAtReading.push_back(c.queriesReceived()); });
    QTRY_VERIFY(queriesAtReading.size() >= 6);
    disconnect(counting);
    // One poller gives counts such as 7, 8, 9. A second one asking on the same line would add
    // queries in between and give steps such as 7, 9, 11.
    for (std::size_t i = 1; i < queriesAtReading.size(); ++i)
        QCOMPARE(queriesAtReading[i], queriesAtReading[i - 1] + 1);
}

void TestADConverter::closingDuringAReadReturnsAtOnce()
{
    Converter c(PortCom);
    setTimeScale(1.0); // the poller sits in a 3000 ms read of a silent printer
    sim::Faults silent = Converter::answering();
    silent.silent = true;
    c.sim.printer().setFaults(silent);
    c.start();
    QPointer<TInquireADValueThread> poller = c.form->Poller();
    // Once the query has arrived, the poller is waiting for an answer that will not come, which is
    // the state this test needs before closing.
    QTRY_COMPARE(c.queriesReceived(), std::size_t(1));

    QElapsedTimer clock;
    clock.start();
    c.form->close();
    // The record shows the port as closed as soon as `close()` returns, even though the thread may
    // still be on its way out.
    QCOMPARE(recordHandle(PortCom), -1);
    const bool reopened = OpenPrinterPort(); // waits for the poller to release the port
    ClosePrinterPort();
    // The short time scale is restored before the checks, as a failing one returns at once and
    // would leave later tests running at full length.
    setTimeScale(0.1);
    QVERIFY(reopened);
    // The limit is well under the 3000 ms time-out, so closing and reopening together must cut the
    // read short and not sit it out.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(poller.isNull());
    QVERIFY(c.messages.messages().empty());
}

void TestADConverter::chartWidensAndRestoresTheWindow_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("exportCaption");
    QTest::addColumn<QString>("legend8");
    QTest::newRow("English") << "English" << "Chart" << "AD chart" << "Export" << "Form in sensor";
    QTest::newRow("Chinese") << "Chinese" << "图表" << "AD图表" << "导出" << "入纸传感器";
}

// Off, the window is as it always was and no chart exists; on, the chart
// stands to the right and Export appears; off again, the window is back to
// its own size. A window opened later starts as the toggle was left.
void TestADConverter::chartWidensAndRestoresTheWindow()
{
    QFETCH(QString, language);
    QFETCH(QString, toggle);
    QFETCH(QString, name);
    QFETCH(QString, exportCaption);
    QFETCH(QString, legend8);

    Converter c(PortCom, language);
    // The size without the chart, used below both to measure the widening and to check that it is
    // undone exactly.
    const QSize plain = c.form->size();
    QCOMPARE(chartToggle(c.form)->accessibleName(), toggle);
    QVERIFY(!chartToggle(c.form)->isChecked());
    QVERIFY(!chart(c.form));
    QVERIFY(button(c.form, "ExportButton")->isHidden());
    QVERIFY(c.form->rect().contains(chartToggle(c.form)->geometry().translated(
        chartToggle(c.form)->parentWidget()->mapTo(c.form, QPoint()))));

    chartToggle(c.form)->click();
    QVERIFY(chart(c.form));
    QVERIFY(chart(c.form)->isVisible());
    QCOMPARE(chart(c.form)->accessibleName(), name);
    QCOMPARE(chart(c.form)->plot().series.size(), 9);
    QCOMPARE(chart(c.form)->plot().series[7].name, legend8);
    QCOMPARE(chart(c.form)->plot().y.min, 0.0);
    QCOMPARE(chart(c.form)->plot().y.max, 2.5);
    // The time axis counts seconds back from the newest reading, which sits at 0, so the two
    // minutes kept run from -120.
    QCOMPARE(chart(c.form)->plot().x.min, -120.0);
    QCOMPARE(chart(c.form)->plot().x.max, 0.0);
    QVERIFY(button(c.form, "ExportButton")->isVisible());
    QCOMPARE(button(c.form, "ExportButton")->text(), exportCaption);
    QVERIFY(c.form->width() > plain.width() + 400);
    QCOMPARE(c.form->height(), plain.height());
    QVERIFY(c.form->rect().contains(chart(c.form)->geometry()));
    // The chart begins where the plain window ended, so it covers none of the existing controls.
    QVERIFY(chart(c.form)->geometry().left() >= plain.width());
    // Each control that has no caption beside it has a name of its own.
    for (QWidget *w : c.form->findChildren<QWidget *>()) {
        // Hidden controls are passed over, and labels are left out because they carry their own
        // text. The check box counts as a button here.
        if (!w->isVisible() || !(qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w) || w == chart(c.form)))
            continue;
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY2(iface && !iface->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(chart(c.form))->text(QAccessible::Name), name);

    {
        // A second window opened while the toggle is on. It is never shown, so its children cannot
        // be "visible"; `isHidden()` is asked instead, which tells whether the chart itself was
        // hidden.
        TADConverterForm again;
        again.ApplyLanguage(language);
        QVERIFY(chartToggle(&again)->isChecked());
        QVERIFY(chart(&again) && !chart(&again)->isHidden());
        QCOMPARE(again.size(), c.form->size());
    }

    chartToggle(c.form)->click();
    QCOMPARE(c.form->size(), plain);
    // The chart is now hidden but not deleted, unlike at the start of the test, where there was
    // none.
    QVERIFY(chart(c.form)->isHidden());
    QVERIFY(button(c.form, "ExportButton")->isHidden());
}

// The box shows three decimals and the axis label only as many as the tick needs, so the two texts
// differ in length but must share the separator.
void TestADConverter::chartWritesNumbersAsTheValueBoxes_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("top");
    QTest::newRow("C") << "C" << "2.500" << "2.5";
    QTest::newRow("German") << "de_DE" << "2,500" << "2,5";
}

// One rule for the numbers of the window: the chart's axis labels take the
// decimal separator of the value boxes beside them.
void TestADConverter::chartWritesNumbersAsTheValueBoxes()
{
    QFETCH(QString, locale);
    QFETCH(QString, box);
    QFETCH(QString, top);
    QLocale::setDefault(QLocale(locale));
    // Runs on every way out, including the return from a failed check, so the German locale cannot
    // leak into the next test.
    const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
    Converter c(PortCom);
    c.sim.printer().setAdReadings({0xFF, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33});
    chartToggle(c.form)->click();
    c.start();
    QTRY_COMPARE(c.form->findChild<QLineEdit *>(QStringLiteral("Edit0"))->text(), box);
    const Plot &plot = chart(c.form)->plot();
    // The last tick of the voltage axis is its top, 2.5. The first tick of the time axis is a
    // whole number and must carry no decimals.
    QCOMPARE(PlotTickLabel(plot.y, PlotTicks(plot.y).constLast(), plot.numbers), top);
    QCOMPARE(PlotTickLabel(plot.x, PlotTicks(plot.x).constFirst(), plot.numbers), QStringLiteral("-120"));
}

// The readings are kept while the chart is hidden. Stop keeps the curve and
// Start goes on with it after a gap; a failed exchange adds no point.
void TestADConverter::chartKeepsTheCurveOverStopAndFailure()
{
    Converter c(PortCom);
    // Created before Start so that it counts each reading shown from the first on. That total is
    // what the history count is compared with below.
    QSignalSpy shown(c.form, &TADConverterForm::ADValuesShown);
    c.sim.printer().setAdReadings({0x33, 0x33, 0x33, 0x80, 0x33, 0x33, 0x33, 0x33, 0x33});
    c.start();
    QTRY_VERIFY(shown.count() >= 2);
    chartToggle(c.form)->click(); // shown while polling: what was read so far is there
    QVERIFY(chartValues(c.form, 3).size() >= 2);
    // Sensor 3 alone reads 0x80, which is 1.255 V, while the others read 0.5 V, so a mix-up of
    // lines would be seen.
    QCOMPARE(chartValues(c.form, 3).constLast(), 1.255);
    QVERIFY(chart(c.form)->accessibleDescription().contains(QStringLiteral("Print Head voltage sensor 1.255 V")));

    button(c.form, "StopButton")->click();
    QTRY_VERIFY(c.form->Poller() == nullptr);
    // The count is taken only after the poller has ended, when no more readings can be added.
    const int kept = c.form->History().Count();
    QCOMPARE(kept, int(shown.count()));
    QCOMPARE(shownValues(c.form), AllZero);
    QCOMPARE(chartValues(c.form, 3).size(), kept); // the curve stays after Stop

    c.sim.printer().setAdReadings({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    c.start();
    // Two readings a second apart; a loaded machine may take longer than QTRY's 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(c.form->History().Count() >= kept + 2, 20000);
    const QList<double> line = chartValues(c.form, 3);
    QCOMPARE(line.constFirst(), 1.255); // continued, not cleared
    QCOMPARE(line.constLast(), 2.5);
    // Points 0 to `kept` - 1 are the old readings, so index `kept` is the gap. With two readings
    // kept the line is 1.255, 1.255, NaN, 2.5, 2.5.
    QVERIFY(std::isnan(line[kept])); // a gap over the pause

    sim::Faults silent = Converter::answering();
    silent.silent = true;
    c.sim.printer().setFaults(silent);
    QTRY_COMPARE(c.messages.messages().size(), std::size_t(1));
    QTRY_VERIFY(c.form->Poller() == nullptr);
    // The count still equals the number of readings shown, so neither the gap nor the failed
    // exchange is counted as a reading.
    QCOMPARE(c.form->History().Count(), int(shown.count())); // nothing for the failed exchange
    QCOMPARE(chartValues(c.form, 3).constLast(), 2.5);
}

// The locales with a comma or another language must not change the file. The rows without a folder
// check the error path in both languages.
void TestADConverter::exportWritesTheReadings_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("folderExists");
    QTest::newRow("English, comma-decimal locale") << "English" << "de_DE" << true;
    QTest::newRow("Chinese") << "Chinese" << "zh_CN" << true;
    QTest::newRow("folder gone") << "English" << "C" << false;
    QTest::newRow("folder gone, Chinese") << "Chinese" << "C" << false;
}

// Export writes time and nine volts per reading, with a '.' whatever the
// locale; a file that cannot be written says why.
void TestADConverter::exportWritesTheReadings()
{
    QFETCH(QString, language);
    QFETCH(QString, locale);
    QFETCH(bool, folderExists);

    Converter c(PortCom, language);
    // Switching the chart on is what brings up the Export button.
    chartToggle(c.form)->click();
    QLocale::setDefault(QLocale(locale));
    // The readings are handed straight to the form, so no port or poller takes part and the values
    // in the file are known exactly.
    c.form->ShowADValues({0x00, 0x01, 0x33, 0x80, 0xFF, 0x00, 0x00, 0x00, 0x00});
    c.form->ShowADValues({0xFF, 0x80, 0x33, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0A});
    // Nothing creates the folder "gone", so opening the file there fails.
    const QString path = QDir(c.config.path()).filePath(folderExists ? QStringLiteral("ad.csv")
                                                                     : QStringLiteral("gone/ad.csv"));
    // The click below does not return until the save dialog is closed, so the answer is scheduled
    // beforehand and runs in the dialog's own event loop.
    QTimer::singleShot(0, c.form, [&] {
        auto *dialog = c.form->findChild<QFileDialog *>(QStringLiteral("dlgSaveFile"));
        QVERIFY(dialog);
        dialog->selectFile(path);
        // `accept` is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    button(c.form, "ExportButton")->click();
    QLocale::setDefault(QLocale::c());

    QFile file(path);
    if (!folderExists) {
        QVERIFY(!file.exists());
        QCOMPARE(c.messages.messages().size(), std::size_t(1));
        QCOMPARE(testsupport::messageAt(c.messages, 0).kind, MessageKind::Error);
        // The reason from the system and the full path must both appear in the message, whichever
        // language the window uses.
        QVERIFY2(c.messages.lastText().contains(QStringLiteral("No such file or directory")),
                 qPrintable(c.messages.lastText()));
        QVERIFY(c.messages.lastText().contains(path));
        return;
    }
    QVERIFY(c.messages.messages().empty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Each of the three lines ends in a newline, so splitting gives a fourth, empty piece.
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 4); // header, two readings, the final newline
    QCOMPARE(lines[0], QByteArray("time,paper,paper_near_end,head_temperature,head_voltage,paper_load,retraction,"
                                  "paper_out,form_in,position"));
    // The form stamps the readings with the real time, so only the shape can be checked: date,
    // time with milliseconds, and Z for UTC.
    const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z,"));
    QVERIFY2(time.match(QString::fromLatin1(lines[1])).hasMatch(), lines[1].constData());
    QVERIFY(lines[1].endsWith(",0.000,0.010,0.500,1.255,2.500,0.000,0.000,0.000,0.000"));
    // The last value, 0x0A, is 10 * 2.5 / 255 = 0.098, which shows that the position column really
    // comes last.
    QVERIFY(lines[2].endsWith(",2.500,1.255,0.500,0.010,0.000,0.000,0.000,0.000,0.098"));
    QCOMPARE(lines[3], QByteArray());
}

// The class with Q_OBJECT is defined in this .cpp, so the generated .moc file has to be included
// after it for the test to link.
QTEST_MAIN(TestADConverter)
#include "tst_adconverter.moc"
