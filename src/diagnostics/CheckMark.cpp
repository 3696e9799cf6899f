/*
 * Builds the calibration window in code and drives the printer exchanges behind it. Construction
 * creates the widgets, places them and then queries the printer, so the window is filled before it
 * is shown. CheckMarkClick collects samples, rereads the threshold, writes the report and leaves
 * its outcome in m_series and m_chartNote; the chart and the exports work from those and not from
 * the printer. Captions and tooltips find their widgets by object name. layoutControls computes
 * positions from the font and the captions, so it has to run again after either changes or the
 * chart is shown or hidden.
 */
#include "diagnostics/CheckMark.h"
#include "ports/PortDiagnosis.h"

#include "diagnostics/MarkChart.h"
#include "eeprom/EepromExchange.h"
#include "eeprom/SettingsRecord.h"
#include "link/PrinterLink.h"
#include "ui/FileDialogs.h"
#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "ui/ViewToggle.h"
#include "ui/WaitCursor.h"
#include "ui/WindowFrame.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace veltar {

namespace {

// One row ties a control's object name to its texts. The lookup happens at run time, so a name
// that matches no control is skipped without an error.
struct CaptionDef {
    const char *control;
    const char *english;
    const char *chinese;
};

const CaptionDef Captions[] = {
    {"Label16", "Mark Threshold Value", "黑标极值"},
    {"Label17", "(Hex)", "(Hex)"},
    {"SetADButton", "&SetADValue", "设置AD值(&S)"},
    {"CheckMark", "&CheckMark", "黑标校验(&C)"},
    {"ExitButton", "E&xit", "退出(&X)"},
    {"ExportPngButton", "Export PNG", "导出PNG"},
    {"ExportCsvButton", "Export CSV", "导出CSV"},
};
// Index 0 is the caption used until a language is applied; ApplyLanguage picks 1 for English and 2
// for Chinese.
const char *const WindowCaption[] = {"Check Mark", "Check Mark", "黑标校验"};

const CaptionDef Hints[] = {
    {"edtAD", "Specify the value of Mark Threshold.", "指定黑标极值（标记纸判断阀值）的数值。"},
    {"SetADButton", "Set the Mark Threshold to the current value.", "设置黑标极值（标记纸判断阀值）为指定数值。"},
    {"CheckMark", "The printer will check the black mark and set the Mark Threshold Value to a logical value.",
     "打印机执行黑标校验动作，校验完成后黑标极值（标记纸判断阀值）将被设定为一个合理的数值。"},
    {"ExitButton", "Exit", "退出当前窗口"},
};

constexpr int ClientWidth = 433;
constexpr int ClientHeight = 330;
// The font height in pixels at which the design sizes apply unscaled.
constexpr double DesignFontHeight = 13.0;
constexpr int ChartWidth = 360; // design pixels the chart adds to the window's width

// What the chart shows when it has no calibration to draw.
const BiText NoSamplesYet{QStringLiteral("No samples yet: run a calibration with CheckMark."),
                          QStringLiteral("尚无采样数据：请先执行黑标校验。")};
const BiText NoSamplesFailed{QStringLiteral("No samples: the calibration failed."),
                             QStringLiteral("无采样数据：黑标校验失败。")};
// Shown after a calibration that succeeded on a printer model other than 1, whose samples
// CheckMarkClick leaves alone.
const BiText NoSamplesModel{QStringLiteral("This printer model's samples are not analysed."),
                            QStringLiteral("此型号打印机的采样数据不作分析。")};

void showError(const BiText &text, QWidget *parent) { OutputError(text.en, text.cn, parent); }

} // namespace

// The order of the calls matters: layoutControls measures widgets that buildControls creates, and
// FormCreate writes into the threshold box and may disable CheckMark.
TCheckmarkForm::TCheckmarkForm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("CheckmarkForm"));
    setWindowTitle(QString::fromUtf8(WindowCaption[0]));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 9));
    m_chartNote = NoSamplesYet;
    buildControls();
    layoutControls();
    InstallHelpKey(this);
    FormCreate();
    // A toggle that is already checked when it is built changed state before its signal was
    // connected, so the chart has to be opened by a direct call.
    if (ChartToggle->isChecked())
        ChartToggleClick(true);
}

void TCheckmarkForm::buildControls()
{
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setAccessibleName(QStringLiteral("Calibration report"));

    Label16 = new QLabel(this);
    Label16->setObjectName(QStringLiteral("Label16"));
    edtAD = new QLineEdit(QStringLiteral("0"), this);
    edtAD->setObjectName(QStringLiteral("edtAD"));
    // Two hex digits reach at most FF, the whole range of the one-byte threshold.
    edtAD->setMaxLength(2);
    edtAD->installEventFilter(this);
    Label16->setBuddy(edtAD);
    Label17 = new QLabel(this);
    Label17->setObjectName(QStringLiteral("Label17"));

    SetADButton = makeButton(QStringLiteral("SetADButton"), &TCheckmarkForm::SetADButtonClick);
    CheckMark = makeButton(QStringLiteral("CheckMark"), &TCheckmarkForm::CheckMarkClick);
    ExitButton = makeButton(QStringLiteral("ExitButton"), &TCheckmarkForm::ExitButtonClick);
    // makeButton switches autoDefault off, so the default stays here when the focus moves to
    // another button. Enter in the threshold box therefore starts a calibration and does not press
    // SetADButton.
    CheckMark->setDefault(true);

    ChartToggle = new TViewToggle(QStringLiteral("CheckMarkChart"), "Chart", "图表", this);
    connect(ChartToggle, &TViewToggle::toggled, this, &TCheckmarkForm::ChartToggleClick);

    applyCaptions(QStringLiteral("English")); // design captions; ApplyLanguage() replaces them
}

// The button has no text until applyCaptions finds it by the name given here.
QPushButton *TCheckmarkForm::makeButton(const QString &name, void (TCheckmarkForm::*handler)())
{
    auto *button = new QPushButton(this);
    button->setObjectName(name);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, handler);
    return button;
}

// Any language but "Chinese" gives the English texts. The export buttons do not exist before the
// chart is first shown, so ChartToggleClick calls this again once it has created them.
void TCheckmarkForm::applyCaptions(const QString &language)
{
    const bool english = language != QLatin1String("Chinese");
    for (const CaptionDef &def : Captions) {
        const QString text = QString::fromUtf8(english ? def.english : def.chinese);
        QObject *control = findChild<QObject *>(QString::fromLatin1(def.control));
        if (auto *label = qobject_cast<QLabel *>(control))
            label->setText(text);
        else if (auto *button = qobject_cast<QPushButton *>(control))
            button->setText(text);
    }
    ChartToggle->ApplyLanguage(language);
}

// An unknown language returns before anything has changed. layoutControls comes last because it
// measures the new font and captions and reads m_chineseLayout.
void TCheckmarkForm::ApplyLanguage(const QString &language)
{
    const bool english = language == QLatin1String("English");
    if (!english && language != QLatin1String("Chinese"))
        return;
    QFont languageFont;
    if (FontForLanguage(language, &languageFont))
        setFont(languageFont);
    setWindowTitle(QString::fromUtf8(WindowCaption[english ? 1 : 2]));
    m_language = language;
    applyCaptions(language);
    m_chineseLayout = !english;
    if (Chart)
        Chart->Show(m_series, m_chartNote);
    layoutControls();
}

// Places the widgets by hand, without a Qt layout. Design pixels are multiplied by the font height
// divided by 13, but never by less than 1: a font height of 16 gives about 1.23, so the 25 pixel
// row becomes 31 and the 433 pixel width becomes 533.
void TCheckmarkForm::layoutControls()
{
    const QFontMetrics fm(font());
    const double s = std::max(1.0, fm.height() / DesignFontHeight);
    auto px = [s](int designPixels) { return int(std::lround(designPixels * s)); };
    // The & in a caption marks the shortcut key and is not drawn, so it must not count in the
    // width.
    auto textWidth = [&fm](const QString &text) {
        return fm.horizontalAdvance(QString(text).remove(QLatin1Char('&')));
    };

    // The threshold row: label, box, unit, Set. In Chinese the row starts
    // further left, at the positions 12, 70 and 120.
    const int labelLeft = px(m_chineseLayout ? 12 : 8);
    const int labelWidth = textWidth(Label16->text()) + px(4);
    // In Chinese the box stands at design position 70 unless a wide label pushes it further right;
    // in English it simply follows the label.
    const int boxLeft = std::max(m_chineseLayout ? px(70) : 0, labelLeft + labelWidth + px(4));
    const int boxWidth = std::max(px(28), fm.horizontalAdvance(QStringLiteral("WW")) + px(10));
    const int unitLeft = std::max(m_chineseLayout ? px(120) : 0, boxLeft + boxWidth + px(4));
    const int unitWidth = textWidth(Label17->text()) + px(4);
    int buttonWidth = px(80);
    // The three buttons share one width, that of the widest caption plus padding, with 80 design
    // pixels as the minimum.
    for (const QPushButton *button : {SetADButton, CheckMark, ExitButton})
        buttonWidth = std::max(buttonWidth, textWidth(button->text()) + px(20));
    const int setLeft = unitLeft + unitWidth + px(8);
    // The chart toggle sits between Set and CheckMark.
    const int toggleLeft = setLeft + buttonWidth + px(8);
    const int toggleWidth = ChartToggle->sizeHint().width();

    // The three gaps lie before CheckMark, between it and ExitButton, and after ExitButton. Long
    // captions widen the window instead of making the buttons overlap.
    const int width = std::max(px(ClientWidth), toggleLeft + toggleWidth + 2 * buttonWidth + 3 * px(8));
    const int height = px(ClientHeight);
    const int rowHeight = px(25);
    const int bottom = height - px(10) - rowHeight;
    Memo1->setGeometry(px(8), px(8), width - px(16), bottom - px(18));
    Label16->setGeometry(labelLeft, bottom, labelWidth, rowHeight);
    edtAD->setGeometry(boxLeft, bottom, boxWidth, rowHeight);
    Label17->setGeometry(unitLeft, bottom, unitWidth, rowHeight);
    SetADButton->setGeometry(setLeft, bottom, buttonWidth, rowHeight);
    ChartToggle->setGeometry(toggleLeft, bottom, toggleWidth, rowHeight);
    ExitButton->setGeometry(width - px(8) - buttonWidth, bottom, buttonWidth, rowHeight);
    CheckMark->setGeometry(ExitButton->x() - px(8) - buttonWidth, bottom, buttonWidth, rowHeight);

    // The chart to the right of the report, its export buttons under it.
    const bool chartShown = Chart && ChartToggle->isChecked();
    // The chart only adds space on the right. The report and the button row keep their places, and
    // hiding the chart gives the former width back.
    const int fullWidth = chartShown ? width + px(ChartWidth) : width;
    if (chartShown) {
        Chart->setGeometry(width, px(8), px(ChartWidth) - px(8), bottom - px(18));
        const int exportWidth = std::max({buttonWidth, textWidth(ExportPngButton->text()) + px(20),
                                          textWidth(ExportCsvButton->text()) + px(20)});
        ExportCsvButton->setGeometry(fullWidth - px(8) - exportWidth, bottom, exportWidth, rowHeight);
        ExportPngButton->setGeometry(ExportCsvButton->x() - px(8) - exportWidth, bottom, exportWidth, rowHeight);
    }
    setFixedSize(fullWidth, height);
}

// Chooses by IsChinese() and not by m_language, because it runs during construction, when
// m_language still holds its initial "English".
void TCheckmarkForm::setHints()
{
    for (const CaptionDef &def : Hints) {
        if (auto *control = findChild<QWidget *>(QString::fromLatin1(def.control)))
            control->setToolTip(QString::fromUtf8(IsChinese() ? def.chinese : def.english));
    }
}

// Reports a failure itself, so callers just return on false. After true the caller has to reach
// ClosePrinterPort on every path.
bool TCheckmarkForm::openPort()
{
    if (OpenPrinterPort())
        return true;
    BiText text = OpenFailedText();
    if (PortKind == PortCom)
        text.en.chop(1); // the serial form of this window's text has no "!"
    OutputError(text.en, text.cn, DiagnosisText(CurrentPortFacts()), this);
    return false;
}

// If the port does not open or the threshold does not come, the box keeps "0", m_paper stays empty
// and CheckMark stays enabled. Once the paper type is known, only marked paper leaves that button
// enabled. The paper type is asked for only after the threshold was read, so a silent printer
// costs one failed query and not two.
void TCheckmarkForm::FormCreate()
{
    WaitCursor cursor;
    setHints();
    if (!openPort())
        return;
    if (const std::optional<std::uint8_t> threshold = EcGetMark()) {
        edtAD->setText(ThresholdHexText(*threshold));
        m_paper = GetPaperType();
        if (m_paper)
            CheckMark->setEnabled(*m_paper == PaperType::Marked);
        else
            showError(PaperTypeErrorText(), this);
    } else if (PortKind == PortCom) {
        showError(ThresholdReadFailedText(), this); // over USB a silent printer leaves the box at "0"
    }
    ClosePrinterPort();
}

// Needs an open port. An empty result means no answer, which differs from a threshold of 0. A
// reply of 0x0180 gives 0x80.
std::optional<std::uint8_t> TCheckmarkForm::EcGetMark()
{
    std::uint16_t value = 0;
    if (!EepromExchange().QueryParameter(MarkThresholdParameter, &value))
        return std::nullopt;
    return static_cast<std::uint8_t>(value & 0xFF); // the high byte is not part of the threshold
}

// Empty when the query fails and also when the value is neither 0 nor 1. All 16 bits count here,
// unlike in EcGetMark, so 0x0101 is no paper type.
std::optional<PaperType> TCheckmarkForm::GetPaperType()
{
    const int handle = PortKind == PortUsb ? USBInfor.Handle : ComInfor.Handle;
    std::uint16_t value = 0;
    if (handle == -1 || !EepromExchange().QueryParameter(PaperTypeParameter, &value))
        return std::nullopt;
    return PaperTypeFromValue(value);
}

bool TCheckmarkForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edtAD && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent *>(event)->text();
        // Returning true swallows the key before the box sees it. Keys without text, such as the
        // arrows, skip the test. Pasted text does not come through here character by character, so
        // SetADButtonClick has to check the content again.
        if (text.size() == 1 && !edtADKeyPress(text.at(0)))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TCheckmarkForm::edtADKeyPress(QChar key)
{
    // Control keys (Backspace, Enter, Escape, shortcuts) keep their meaning.
    if (!key.isPrint())
        return true;
    // toLatin1 gives 0 for a character outside Latin-1, so a full-width digit fails the ranges
    // below and beeps.
    const char c = key.toLatin1();
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
        return true;
    QApplication::beep();
    return false;
}

void TCheckmarkForm::SetADButtonClick()
{
    WaitCursor cursor;
    bool ok = false;
    // "7F" gives 127; an empty box leaves ok false. The check comes before openPort, so a bad
    // entry causes no exchange with the printer.
    const uint value = edtAD->text().trimmed().toUInt(&ok, 16);
    if (!ok || value > 0xFF) {
        // An empty (or pasted, non-hex) box has no threshold to send.
        cursor.restore();
        OutputWarning(QStringLiteral("Please enter the Mark Threshold Value (00 to FF) first."),
                      QStringLiteral("请先输入黑标极值（00 到 FF）。"), this);
        return;
    }
    const auto record = SettingsRecord(MarkThresholdParameter, static_cast<std::uint16_t>(value));
    if (!openPort())
        return;
    const int kind = PortKind;
    // True means that the record was sent; the threshold is not read back to confirm it.
    const bool written = SendToPrinter(kind, kind == PortUsb ? USBInfor.Handle : ComInfor.Handle,
                                       reinterpret_cast<const std::uint8_t *>(record.constData()),
                                       static_cast<int>(record.size()));
    ClosePrinterPort();
    cursor.restore();
    if (written)
        OutputInformation(QStringLiteral("Set AD Successfully!"), QStringLiteral("设置AD值成功！"), this);
    else
        showError(WriteFailedText(), this);
}

void TCheckmarkForm::addLine(const BiText &line) { Memo1->appendPlainText(InCurrentLanguage(line)); }

// One open port serves both the calibration and the threshold query after it. Once the port is
// open, a failure does not return early: the old report and the old series are dropped and the
// closing line is written for threshold 0, so an earlier result cannot pass for the new one.
void TCheckmarkForm::CheckMarkClick()
{
    WaitCursor cursor;
    if (!openPort())
        return;
    const int kind = PortKind;
    const int handle = kind == PortUsb ? USBInfor.Handle : ComInfor.Handle;

    std::vector<std::uint8_t> samples;
    // No Waker is passed, so the UI thread is held for the whole sampling time.
    const CalibrationOutcome outcome = CollectMarkSamples(kind, handle, samples);
    if (outcome == CalibrationOutcome::WriteFailed)
        showError(CalibrationWriteFailedText(), this);
    else if (outcome == CalibrationOutcome::ReadFailed)
        showError(CalibrationReadFailedText(), this);
    Memo1->clear();

    std::uint8_t threshold = 0; // a threshold not read counts as 0
    bool calibrated = outcome == CalibrationOutcome::Collected;
    if (calibrated) {
        // The calibration sets a new threshold in the printer, so it is queried again here and not
        // taken from the threshold box.
        if (const std::optional<std::uint8_t> read = EcGetMark()) {
            threshold = *read;
        } else {
            // Both models say so: the closing line's 0 is then no reading.
            calibrated = false;
            showError(ThresholdReadFailedText(), this);
        }
    }
    m_series.reset();
    if (calibrated && PrinterModel == 1) {
        for (const BiText &line : AnalyseMarkSamples(samples, threshold))
            addLine(line);
        m_series = MarkSeriesOf(samples, threshold, m_paper);
    }
    // Counts while m_series is empty: a good calibration without a series means another printer
    // model, anything else a failed run.
    m_chartNote = calibrated ? NoSamplesModel : NoSamplesFailed;
    addLine(MarkClosingLine(threshold));
    ClosePrinterPort();
    if (Chart)
        showChart();
}

void TCheckmarkForm::ExitButtonClick() { done(QDialog::Rejected); }

// The chart and its buttons are created once and afterwards only hidden. Children added to a
// window already on screen start hidden, hence the explicit setVisible. The captions have to be
// set before layoutControls, which measures them.
void TCheckmarkForm::ChartToggleClick(bool on)
{
    if (on && !Chart) {
        Chart = new TMarkChart(this);
        ExportPngButton = makeButton(QStringLiteral("ExportPngButton"), &TCheckmarkForm::ExportPngButtonClick);
        ExportCsvButton = makeButton(QStringLiteral("ExportCsvButton"), &TCheckmarkForm::ExportCsvButtonClick);
        applyCaptions(m_language);
        showChart();
    }
    if (Chart) {
        Chart->setVisible(on);
        ExportPngButton->setVisible(on);
        ExportCsvButton->setVisible(on);
    }
    layoutControls();
    KeepWholeOnScreen(this); // a window widened near the screen's edge moves back onto it
}

// Needs the chart and both export buttons, which ChartToggleClick creates together. Exporting is
// possible only while there is a series.
void TCheckmarkForm::showChart()
{
    Chart->Show(m_series, m_chartNote);
    ExportPngButton->setEnabled(m_series.has_value());
    ExportCsvButton->setEnabled(m_series.has_value());
}

// The time in the name runs to the second, so exports made one after the other get different
// suggestions. Both callers take an empty result as nothing to write.
QString TCheckmarkForm::askExportFile(const QString &filter, const QString &suffix)
{
    const QString name = QStringLiteral("checkmark-%1.%2")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")), suffix);
    return AskSaveFileName(this, QDir::homePath(), name, filter, suffix);
}

void TCheckmarkForm::ExportPngButtonClick()
{
    const QString path =
        askExportFile(InCurrentLanguage({QStringLiteral("PNG Image(*.png)"), QStringLiteral("PNG图片(*.png)")}),
                      QStringLiteral("png"));
    if (!path.isEmpty())
        ExportPngTo(path);
}

void TCheckmarkForm::ExportCsvButtonClick()
{
    const QString path =
        askExportFile(InCurrentLanguage({QStringLiteral("CSV File(*.csv)"), QStringLiteral("CSV文件(*.csv)")}),
                      QStringLiteral("csv"));
    if (!path.isEmpty())
        ExportCsvTo(path);
}

// Draws at the chart's current size, so the window's scaling also sets the size of the picture.
// The PNG is encoded in memory first, and a failure there returns before SaveChosenFile is called.
bool TCheckmarkForm::ExportPngTo(const QString &path)
{
    if (!Chart || !m_series)
        return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!Chart->Render(Chart->size()).save(&buffer, "PNG")) {
        OutputError(QStringLiteral("Could not draw the chart as PNG."), QStringLiteral("无法将图表生成PNG图片。"), this);
        return false;
    }
    return SaveChosenFile(this, path, png);
}

// The && tests m_series before it is dereferenced. Without a series the result is false and no
// message appears. Unlike the PNG export, this does not need the chart to exist.
bool TCheckmarkForm::ExportCsvTo(const QString &path)
{
    return m_series && SaveChosenFile(this, path, MarkSeriesCsv(*m_series));
}

void ShowCheckmarkWindow(QWidget *owner)
{
    auto *form = new TCheckmarkForm(owner);
    form->ApplyLanguage(CurrentLanguage);
    form->exec();
    // A dialog with an owner would otherwise live on until the owner is destroyed, one more for
    // each opening.
    delete form;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_CheckMark.cpp"
