// The check mark window against the virtual printer on COM1 and on the
// virtual USB backend, and its calibration chart.

#include "diagnostics/CheckMark.h"
#include "diagnostics/MarkChart.h"
#include "link/PrinterLink.h"
#include "sim/Sensors.h"
#include "storage/ConfigFile.h"
#include "support/TestSupport.h"
#include "ui/Messages.h"
#include "ui/PlotView.h"

#include <QAccessible>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace veltar;
using testsupport::ConfigDir;
using testsupport::SimPrinter;

namespace {

const QString ThresholdFailure = QStringLiteral(
    "Fail to get the Mark Threshold Value!\r\nPlease check whether the printer is connected to the specified port "
    "correctly.");

QStringList report(QWidget *form)
{
    const QString all = form->findChild<QPlainTextEdit *>("Memo1")->toPlainText();
    return all.isEmpty() ? QStringList{} : all.split(QLatin1Char('\n'));
}

QPushButton *button(QWidget *form, const char *name) { return form->findChild<QPushButton *>(name); }
QLineEdit *thresholdBox(QWidget *form) { return form->findChild<QLineEdit *>("edtAD"); }
QCheckBox *toggleOf(QWidget *form) { return form->findChild<QCheckBox *>("CheckMarkChartToggle"); }
QWidget *chart(QWidget *form) { return form->findChild<TMarkChart *>("CheckMarkChart"); }
const Plot &plotOf(QWidget *form) { return form->findChild<TPlotView *>("CheckMarkPlot")->plot(); }
QString chartNote(QWidget *form) { return form->findChild<QLabel *>("CheckMarkChartNote")->text(); }

// Where every control of the window is.
QMap<QString, QRect> geometries(QWidget *form)
{
    QMap<QString, QRect> all;
    for (QWidget *child : form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child->isVisibleTo(form))
            all.insert(child->objectName(), child->geometry());
    return all;
}

// The virtual printer on COM1 or USB device 0, answering as a real printer
// does, with marked paper unless told otherwise.
struct Printer {
    explicit Printer(int kind, const QString &language = QStringLiteral("English"), int model = 1)
        : config(language), sim(model == 2 ? sim::Model::P422 : sim::Model::W904II), kind(kind)
    {
        if (kind == PortUsb) {
            sim.startUsb(1);
            USBInfor.DeviceIndex = 0;
        }
        PortKind = kind;
        PrinterModel = model;
        setFaults({});
        sim.printer().setParameter(18, 1);
    }
    ~Printer() { PrinterModel = 1; }

    void setFaults(sim::Faults faults)
    {
        faults.answerLateMs = 20;
        sim.printer().setFaults(faults);
    }
    std::vector<std::uint8_t> received()
    {
        return sim.printer().received(kind == PortUsb ? sim::Line::Usb : sim::Line::Serial);
    }
    int recordHandle() const { return kind == PortUsb ? USBInfor.Handle : ComInfor.Handle; }

    ConfigDir config;
    SimPrinter sim;
    MessageRecorder messages;
    int kind;
};

} // namespace

class TestCheckMark : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void opening_data();
    void opening();
    void chineseCaptions();
    void thresholdKeys_data();
    void thresholdKeys();
    void setThreshold_data();
    void setThreshold();
    void calibration_data();
    void calibration();
    void calibrationFailures_data();
    void calibrationFailures();
    void chartToggle_data();
    void chartToggle();
    void chartOfCalibration_data();
    void chartOfCalibration();
    void exportFiles_data();
    void exportFiles();
    void exportThroughDialog_data();
    void exportThroughDialog();
};

// 5000 ms -> 1.5 s. The window reads the samples after a fixed pause and the
// threshold within a time-out, so the virtual printer must have answered by
// then: 500 ms were too few for a sanitizer build on a loaded machine, and a
// late threshold came out as the closing line's 0.
void TestCheckMark::initTestCase() { setTimeScale(0.3); }

void TestCheckMark::cleanupTestCase() { setTimeScale(1.0); }

void TestCheckMark::opening_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("paperType");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("canCalibrate");
    QTest::addColumn<QString>("message");

    QTest::newRow("05, receipt paper") << int(PortCom) << false << 0x05 << 0 << "05" << false << "";
    QTest::newRow("marked paper") << int(PortCom) << false << 0x40 << 1 << "40" << true << "";
    QTest::newRow("high byte of the threshold ignored") << int(PortCom) << false << 0x01A7 << 1 << "A7" << true << "";
    QTest::newRow("paper type 02 00") << int(PortCom) << false << 0x40 << 2 << "40" << true << "Get paper type error!";
    QTest::newRow("USB, receipt paper") << int(PortUsb) << false << 0x40 << 0 << "40" << false << "";
    QTest::newRow("COM, silent") << int(PortCom) << true << 0x40 << 1 << "0" << true << ThresholdFailure;
    QTest::newRow("USB, silent: not reported") << int(PortUsb) << true << 0x40 << 1 << "0" << true << "";
}

void TestCheckMark::opening()
{
    QFETCH(int, kind);
    QFETCH(bool, silent);
    QFETCH(int, threshold);
    QFETCH(int, paperType);
    QFETCH(QString, shown);
    QFETCH(bool, canCalibrate);
    QFETCH(QString, message);

    Printer p(kind);
    p.sim.printer().setParameter(57, static_cast<std::uint16_t>(threshold));
    p.sim.printer().setParameter(18, static_cast<std::uint16_t>(paperType));
    sim::Faults faults;
    faults.silent = silent;
    p.setFaults(faults);

    TCheckmarkForm form;
    QCOMPARE(thresholdBox(&form)->text(), shown);
    QCOMPARE(button(&form, "CheckMark")->isEnabled(), canCalibrate);
    QCOMPARE(p.messages.lastText(), message);
    QCOMPARE(p.messages.messages().size(), std::size_t(message.isEmpty() ? 0 : 1));
    QCOMPARE(p.recordHandle(), -1);
    QCOMPARE(thresholdBox(&form)->toolTip(), QStringLiteral("Specify the value of Mark Threshold."));
}

void TestCheckMark::chineseCaptions()
{
    Printer p(PortCom, QStringLiteral("Chinese"));
    TCheckmarkForm form;
    form.ApplyLanguage(QStringLiteral("Chinese"));
    QCOMPARE(form.windowTitle(), QStringLiteral("黑标校验"));
    QCOMPARE(button(&form, "SetADButton")->text(), QStringLiteral("设置AD值(&S)"));
    QCOMPARE(button(&form, "CheckMark")->toolTip(),
             QStringLiteral("打印机执行黑标校验动作，校验完成后黑标极值（标记纸判断阀值）将被设定为一个合理的数值。"));
    QVERIFY(button(&form, "CheckMark")->isDefault());
    // The threshold row moves left; nothing overlaps or leaves the window.
    QWidget *row[] = {form.findChild<QWidget *>("Label16"), thresholdBox(&form), form.findChild<QWidget *>("Label17"),
                      button(&form, "SetADButton"), button(&form, "CheckMark"), button(&form, "ExitButton")};
    for (int i = 0; i + 1 < int(std::size(row)); ++i)
        QVERIFY2(row[i]->geometry().right() < row[i + 1]->geometry().left(), qPrintable(row[i]->objectName()));
    QVERIFY(form.rect().contains(row[5]->geometry()));
}

void TestCheckMark::thresholdKeys_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("hex digits") << "aF" << "aF";
    QTest::newRow("others discarded") << "g1 z-" << "1";
    QTest::newRow("two characters at most") << "123" << "12";
}

void TestCheckMark::thresholdKeys()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    Printer p(PortCom);
    TCheckmarkForm form;
    QLineEdit *box = thresholdBox(&form);
    box->clear();
    QTest::keyClicks(box, typed);
    QCOMPARE(box->text(), shown);
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->text(), shown.chopped(1));
}

void TestCheckMark::setThreshold_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("written"); // -1: nothing sent
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("message");
    QTest::newRow("7f") << "English" << "7f" << 0x7F << int(MessageKind::Information) << "Information"
                        << "Set AD Successfully!";
    QTest::newRow("single digit, Chinese") << "Chinese" << "5" << 0x05 << int(MessageKind::Information) << "信息"
                                           << "设置AD值成功！";
    QTest::newRow("empty box refused") << "English" << "" << -1 << int(MessageKind::Warning) << "Warning"
                                       << "Please enter the Mark Threshold Value (00 to FF) first.";
}

void TestCheckMark::setThreshold()
{
    QFETCH(QString, language);
    QFETCH(QString, typed);
    QFETCH(int, written);
    QFETCH(int, kind);
    QFETCH(QString, caption);
    QFETCH(QString, message);

    Printer p(PortCom, language);
    TCheckmarkForm form;
    thresholdBox(&form)->setText(typed);
    p.sim.printer().clearLog();
    button(&form, "SetADButton")->click();

    QCOMPARE(p.messages.messages().size(), std::size_t(1));
    QCOMPARE(int(testsupport::messageAt(p.messages, 0).kind), kind);
    QCOMPARE(testsupport::messageAt(p.messages, 0).caption, caption);
    QCOMPARE(p.messages.lastText(), message);
    if (written < 0) {
        QVERIFY(p.received().empty());
        QCOMPARE(p.sim.printer().parameter(57), std::uint16_t(0x40));
    } else {
        QVERIFY(p.sim.printer().waitForReceived(sim::Line::Serial, 9, 2000));
        QCOMPARE(p.received().size(), std::size_t(9));
        QTRY_COMPARE(p.sim.printer().parameter(57), std::uint16_t(written));
    }
    QCOMPARE(p.recordHandle(), -1);
    QCOMPARE(thresholdBox(&form)->text(), typed); // not reread after a set
}

void TestCheckMark::calibration_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("model");
    QTest::addColumn<std::vector<std::uint8_t>>("samples"); // what the printer sends back
    QTest::addColumn<int>("threshold");                     // what the printer sets while it calibrates
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("found"); // the line before the closing line
    QTest::addColumn<QString>("closing");

    // The virtual printer sets its threshold half-way between the lowest and
    // the highest sample. Paper reads 18 to 20 hex; a mark from 40 mm on,
    // confirmed three millimetres later, at 42 mm.
    QTest::newRow("COM, model 1") << int(PortCom) << "English" << 1 << sim::markSampleStream(40, 0xC0) << 0x6C << 45
                                  << "Black mark found ! Lg=336,steps=42mm,U=3.75V"
                                  << "Actual Sensor Level = 2.11V (Hex:6C)";
    QTest::newRow("USB, model 1, Chinese") << int(PortUsb) << "Chinese" << 1 << sim::markSampleStream(40, 0xB0)
                                           << 0x64 << 45 << "找到黑标！ Lg=336,steps=42mm,U=3.44V"
                                           << "传感器阀值 = 1.95V (Hex:64)";
    // A faint mark on dark paper: a threshold of one hexadecimal digit.
    QTest::newRow("model 2: closing line only") << int(PortCom) << "English" << 2
                                                << std::vector<std::uint8_t>{0x02, 0x00, 0x0A} << 0x05 << 1 << ""
                                                << "Actual Sensor Level = 0.10V (Hex: 5)";
}

void TestCheckMark::calibration()
{
    QFETCH(int, kind);
    QFETCH(QString, language);
    QFETCH(int, model);
    QFETCH(std::vector<std::uint8_t>, samples);
    QFETCH(int, threshold);
    QFETCH(int, lines);
    QFETCH(QString, found);
    QFETCH(QString, closing);

    Printer p(kind, language, model);
    p.sim.printer().setParameter(57, 0x7F);
    p.sim.printer().setMarkSamples(samples);
    TCheckmarkForm form;
    QVERIFY(button(&form, "CheckMark")->isEnabled());
    p.sim.printer().clearLog();
    button(&form, "CheckMark")->click();

    QVERIFY(p.messages.messages().empty());
    const auto sent = p.received();
    QVERIFY(sent.size() >= 28);
    QCOMPARE(std::vector<std::uint8_t>(sent.begin(), sent.begin() + 3), (std::vector<std::uint8_t>{0x1D, 0x61, 0x00}));
    QCOMPARE(p.sim.printer().parameter(57), std::uint16_t(threshold));
    const QStringList shown = report(&form);
    QCOMPARE(shown.size(), lines);
    // The report ends with the threshold the printer set, read again after the calibration.
    QCOMPARE(shown.last(), closing);
    if (!found.isEmpty()) {
        QCOMPARE(shown.at(lines - 2), found);
        QVERIFY(shown.first().startsWith("l= 0mm:    U="));
    }
    QCOMPARE(p.recordHandle(), -1);
}

void TestCheckMark::calibrationFailures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("shortBy");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("lines"); // of the report of a calibration that works
    QTest::newRow("COM, no samples") << int(PortCom) << 1 << true << 0 << "Fail to read the port!" << 45;
    QTest::newRow("USB, no samples") << int(PortUsb) << 1 << true << 0 << "Fail to read the port!" << 45;
    // The printer stops in the middle of its samples and answers nothing more.
    QTest::newRow("COM, stops in the middle") << int(PortCom) << 1 << false << 1500 << ThresholdFailure << 45;
    // Model 2 reports no samples, but a threshold it could not read again is
    // said to have failed, not shown as a reading of 0.
    QTest::newRow("COM, model 2, threshold not read again")
        << int(PortCom) << 2 << false << 1500 << ThresholdFailure << 1;
}

// A failed calibration reports once, shows the closing line with the
// threshold 0, frees the port and leaves the window ready for another try.
void TestCheckMark::calibrationFailures()
{
    QFETCH(int, kind);
    QFETCH(int, model);
    QFETCH(bool, silent);
    QFETCH(int, shortBy);
    QFETCH(QString, message);
    QFETCH(int, lines);

    Printer p(kind, QStringLiteral("English"), model);
    TCheckmarkForm form;
    sim::Faults faults;
    faults.silent = silent;
    faults.answerShortBy = shortBy;
    p.setFaults(faults);
    button(&form, "CheckMark")->click();

    QCOMPARE(p.messages.messages().size(), std::size_t(1));
    QCOMPARE(p.messages.lastText(), message);
    QCOMPARE(report(&form), QStringList{"Actual Sensor Level = 0.00V (Hex: 0)"});
    QCOMPARE(p.recordHandle(), -1);
    QCOMPARE(thresholdBox(&form)->text(), QStringLiteral("40"));

    p.setFaults({});
    p.messages.clear();
    button(&form, "CheckMark")->click();
    QVERIFY(p.messages.messages().empty());
    QCOMPARE(report(&form).size(), lines);
}

void TestCheckMark::chartToggle_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("png");
    QTest::newRow("English") << "English" << "Chart" << "No samples yet: run a calibration with CheckMark."
                             << "Export PNG";
    QTest::newRow("Chinese") << "Chinese" << "图表" << "尚无采样数据：请先执行黑标校验。" << "导出PNG";
}

// The chart is made when it is first shown; off, the window is exactly as
// it was; the choice is remembered for the next window.
void TestCheckMark::chartToggle()
{
    QFETCH(QString, language);
    QFETCH(QString, toggle);
    QFETCH(QString, note);
    QFETCH(QString, png);

    Printer p(PortCom, language);
    {
        TCheckmarkForm form;
        form.ApplyLanguage(language);
        form.show();
        QCOMPARE(toggleOf(&form)->text(), toggle);
        QCOMPARE(toggleOf(&form)->accessibleName(), toggle);
        QVERIFY(!toggleOf(&form)->isChecked());
        QVERIFY(!chart(&form)); // nothing of the chart exists before it is asked for
        QVERIFY(!button(&form, "ExportPngButton"));
        const QSize size = form.size();
        const QMap<QString, QRect> controls = geometries(&form);

        toggleOf(&form)->click();
        QVERIFY(chart(&form) && chart(&form)->isVisible());
        QCOMPARE(chartNote(&form), note);
        QCOMPARE(button(&form, "ExportPngButton")->text(), png);
        QVERIFY(!button(&form, "ExportPngButton")->isEnabled()); // nothing to export yet
        QVERIFY(!button(&form, "ExportCsvButton")->isEnabled());
        QVERIFY(form.width() > size.width() + 300);
        QCOMPARE(form.height(), size.height());
        QVERIFY(form.rect().contains(chart(&form)->geometry()));
        QVERIFY(form.rect().contains(button(&form, "ExportCsvButton")->geometry()));
        QVERIFY(!chart(&form)->geometry().intersects(form.findChild<QWidget *>("Memo1")->geometry()));
        // Every control has a name on the accessibility bus.
        for (QWidget *w : form.findChildren<QWidget *>()) {
            if (!w->isVisible() || !(qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                                     || qobject_cast<QPlainTextEdit *>(w) || w == chart(&form)))
                continue;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
            QVERIFY2(iface && !iface->text(QAccessible::Name).isEmpty(), qPrintable(w->objectName()));
        }
        QCOMPARE(ReadIniValue(p.config.iniPath(), "View", "CheckMarkChart"), QStringLiteral("1"));

        toggleOf(&form)->click();
        QCOMPARE(form.size(), size);
        QCOMPARE(geometries(&form), controls);
        QVERIFY(!chart(&form)->isVisible());
        QVERIFY(!button(&form, "ExportCsvButton")->isVisible());
        toggleOf(&form)->click();
    }
    TCheckmarkForm again;
    again.ApplyLanguage(language);
    QVERIFY(toggleOf(&again)->isChecked());
    QVERIFY(chart(&again));
}

void TestCheckMark::chartOfCalibration_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("language");
    QTest::addColumn<std::vector<std::uint8_t>>("samples");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<int>("points");     // 0: the chart shows a note
    QTest::addColumn<QPointF>("last");   // the curve's last point
    QTest::addColumn<QString>("caption"); // the plot's title or the note

    // A mark from 40 mm to 48 mm (C0 hex, 3.75 V), found at 42 mm: the mark
    // is shaded as far as it goes; the printer sets its threshold to 6C hex
    // (2.109375 V). Its last sample (1D hex) reads 0.56640625 V.
    QTest::newRow("COM") << int(PortCom) << 1 << "English" << sim::markSampleStream(40, 0xC0) << false << 2000
                         << QPointF(249.875, 0.56640625) << "Paper type: marked paper";
    QTest::newRow("USB, Chinese") << int(PortUsb) << 1 << "Chinese" << sim::markSampleStream(40, 0xC0) << false
                                  << 2000 << QPointF(249.875, 0.56640625) << "纸张类型：标记纸";
    // The printer sent 100 mm: the curve ends there (sample 1A hex, 0.5078125 V).
    auto shortStream = sim::markSampleStream(40, 0xC0);
    shortStream.resize(1 + 100 * 8);
    QTest::newRow("100 mm came") << int(PortCom) << 1 << "English" << shortStream << false << 800
                                 << QPointF(99.875, 0.5078125) << "Paper type: marked paper";
    QTest::newRow("failed") << int(PortCom) << 1 << "English" << sim::markSampleStream(40, 0xC0) << true << 0
                            << QPointF() << "No samples: the calibration failed.";
    QTest::newRow("model 2") << int(PortCom) << 2 << "English" << sim::markSampleStream(40, 0xC0) << false << 0
                             << QPointF() << "This printer model's samples are not analysed.";
}

// The chart draws what the report says, whether it was on during the
// calibration or switched on afterwards.
void TestCheckMark::chartOfCalibration()
{
    QFETCH(int, kind);
    QFETCH(int, model);
    QFETCH(QString, language);
    QFETCH(std::vector<std::uint8_t>, samples);
    QFETCH(bool, silent);
    QFETCH(int, points);
    QFETCH(QPointF, last);
    QFETCH(QString, caption);

    Printer p(kind, language, model);
    p.sim.printer().setMarkSamples(samples);
    for (bool onBefore : {true, false}) {
        WriteIniValue(p.config.iniPath(), QStringLiteral("View"), QStringLiteral("CheckMarkChart"),
                      onBefore ? QStringLiteral("1") : QStringLiteral("0"));
        TCheckmarkForm form;
        form.ApplyLanguage(language);
        sim::Faults faults;
        faults.silent = silent;
        p.setFaults(faults);
        button(&form, "CheckMark")->click();
        p.setFaults({});
        if (!onBefore)
            toggleOf(&form)->click();

        QCOMPARE(button(&form, "ExportPngButton")->isEnabled(), points > 0);
        QCOMPARE(button(&form, "ExportCsvButton")->isEnabled(), points > 0);
        if (points == 0) {
            QCOMPARE(chartNote(&form), caption);
            continue;
        }
        const Plot &plot = plotOf(&form);
        QCOMPARE(plot.title, caption);
        QCOMPARE(plot.series.size(), 1);
        QCOMPARE(plot.series[0].points.size(), points);
        QCOMPARE(plot.series[0].points.first().x(), 0.0);
        QCOMPARE(plot.series[0].points.last(), last);
        QVERIFY(plot.threshold);
        QCOMPARE(plot.threshold->y, 2.109375);
        QVERIFY(plot.shaded);
        QCOMPARE(plot.shaded->from, 40.0);
        QCOMPARE(plot.shaded->to, 48.0); // the whole 8 mm mark, not the 3 mm that confirmed it
        QCOMPARE(plot.x.min, 0.0);
        QCOMPARE(plot.x.max, 250.0);
        if (language == "English")
            QCOMPARE(form.findChild<TPlotView *>("CheckMarkPlot")->accessibleDescription(),
                     QStringLiteral("Paper type: marked paper; Threshold 2.11V; Mark 40-48 mm"));
    }
}

void TestCheckMark::exportFiles_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("target"); // relative to a temporary folder
    QTest::addColumn<QString>("reason"); // empty: written
    QTest::newRow("CSV") << "csv" << "chart.csv" << "";
    QTest::newRow("PNG") << "png" << "chart.png" << "";
    QTest::newRow("CSV, missing folder") << "csv" << "gone/chart.csv" << "No such file or directory";
    QTest::newRow("PNG, a folder in the way") << "png" << "folder" << "Is a directory";
}

// A file written has the chart's content; a failure says why and writes nothing.
void TestCheckMark::exportFiles()
{
    QFETCH(QString, format);
    QFETCH(QString, target);
    QFETCH(QString, reason);

    Printer p(PortCom);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QString path = dir.filePath(target);
    TCheckmarkForm form;
    toggleOf(&form)->click();
    button(&form, "CheckMark")->click();
    QVERIFY(p.messages.messages().empty());

    const bool written = format == "csv" ? form.ExportCsvTo(path) : form.ExportPngTo(path);
    QCOMPARE(written, reason.isEmpty());
    if (!reason.isEmpty()) {
        QCOMPARE(p.messages.messages().size(), std::size_t(1));
        QCOMPARE(int(testsupport::messageAt(p.messages, 0).kind), int(MessageKind::Error));
        QCOMPARE(p.messages.lastText(), "Could not save \"" + path + "\": " + reason);
        QVERIFY(!QFileInfo(path).isFile());
        return;
    }
    QVERIFY(p.messages.messages().empty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    if (format == "csv") {
        QVERIFY(content.startsWith("mm,volts,byte\n0.000,"));
        QCOMPARE(content.count('\n'), 2001);
    } else {
        const QImage image = QImage::fromData(content, "PNG");
        QCOMPARE(image.size(), chart(&form)->size());
    }
}

void TestCheckMark::exportThroughDialog_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("filter");
    QTest::newRow("English") << "English" << "CSV File(*.csv)";
    QTest::newRow("Chinese") << "Chinese" << "CSV文件(*.csv)";
}

// The buttons ask for the file (the file type named in the window's
// language); a name typed without a suffix gets .csv.
void TestCheckMark::exportThroughDialog()
{
    QFETCH(QString, language);
    QFETCH(QString, filter);
    Printer p(PortCom, language);
    QTemporaryDir dir;
    TCheckmarkForm form;
    toggleOf(&form)->click();
    button(&form, "CheckMark")->click();
    QTimer::singleShot(0, &form, [&] {
        auto *dialog = form.findChild<QFileDialog *>(QStringLiteral("dlgSaveFile"));
        QVERIFY(dialog);
        auto close = qScopeGuard([dialog] { dialog->reject(); }); // a failed check still ends the dialog
        QVERIFY(dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text().startsWith("checkmark-"));
        QCOMPARE(dialog->nameFilters(), QStringList{filter});
        QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
        close.dismiss();
        dialog->selectFile(dir.filePath("paper 12"));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    button(&form, "ExportCsvButton")->click();
    QVERIFY(p.messages.messages().empty());
    QVERIFY(QFileInfo(dir.filePath("paper 12.csv")).isFile());
}

QTEST_MAIN(TestCheckMark)
#include "tst_checkmark.moc"
