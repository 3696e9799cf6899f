#include "diagnostics/ADConverter.h"
#include "link/PortDiagnosis.h"

#include "link/PrinterLink.h"
#include "status/StatusDecoding.h"
#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/Messages.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace veltar {

namespace {

// The captions of the nine rows as laid out at design time; the texts of
// each language come from ADSensors.
const char *const DesignCaptions[9] = {
    "Paper sensor",      "Paper near end sensor", "Print Head temperature sensor",
    "Print Head voltage sensor", "Paper load sensor", "    Retraction sensor",
    "  Paper out sensor", "Form in sensor",       "    Position sensor",
};

struct CaptionDef {
    const char *english;
    const char *chinese;
};
const CaptionDef WindowCaption = {"Analog / Digital Converter", "AD转换"};
const CaptionDef StartCaption = {"&Start", "开始(&S)"};
const CaptionDef StopCaption = {"S&top", "停止(&T)"};
const CaptionDef ExitCaption = {"E&xit", "退出(&X)"};


// Design sizes (pixels at the design font).
constexpr int ClientWidth = 445;
constexpr int ClientHeight = 257;
constexpr int CaptionWidth = 150;
constexpr int ValueWidth = 57;
constexpr int RowTop = 16;
constexpr int RowStep = 26;
constexpr int RowHeight = 21;
constexpr double DesignFontHeight = 13.0;

} // namespace

TADConverterForm::TADConverterForm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ADConverterForm"));
    setWindowTitle(QString::fromUtf8(WindowCaption.english));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 9)); // the design font; ApplyLanguage may replace it
    buildControls();
    layoutControls();
    InstallHelpKey(this);
}

TADConverterForm::~TADConverterForm() { FormClose(); }

void TADConverterForm::buildControls()
{
    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox3 = new QGroupBox(this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));

    for (int i = 0; i < 9; ++i) {
        auto *caption = new QLabel(QString::fromUtf8(DesignCaptions[i]), GroupBox1);
        caption->setObjectName(QStringLiteral("StaticText%1").arg(i));
        caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        captions << caption;

        auto *value = new QLineEdit(QStringLiteral("0"), GroupBox1);
        value->setObjectName(QStringLiteral("Edit%1").arg(i));
        value->setReadOnly(true);
        value->setAccessibleName(caption->text().trimmed());
        caption->setBuddy(value);
        values << value;

        auto *unit = new QLabel(QStringLiteral("V"), GroupBox1);
        unit->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        units << unit;
    }

    auto makeButton = [this](const QString &name, const char *caption, void (TADConverterForm::*handler)()) {
        auto *button = new QPushButton(QString::fromUtf8(caption), GroupBox3);
        button->setObjectName(name);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, handler);
        return button;
    };
    StartButton = makeButton(QStringLiteral("StartButton"), StartCaption.english, &TADConverterForm::StartButtonClick);
    StopButton = makeButton(QStringLiteral("StopButton"), StopCaption.english, &TADConverterForm::StopButtonClick);
    ExitButton = makeButton(QStringLiteral("ExitButton"), ExitCaption.english, &TADConverterForm::ExitButtonClick);
    StopButton->setEnabled(false);
}

void TADConverterForm::ApplyLanguage(const QString &language)
{
    const bool english = language == QLatin1String("English");
    if (!english && language != QLatin1String("Chinese"))
        return; // the design captions and font stay

    QFont languageFont;
    if (FontForLanguage(language, &languageFont))
        setFont(languageFont);
    auto pick = [english](const CaptionDef &def) { return QString::fromUtf8(english ? def.english : def.chinese); };
    setWindowTitle(pick(WindowCaption));
    StartButton->setText(pick(StartCaption));
    StopButton->setText(pick(StopCaption));
    ExitButton->setText(pick(ExitCaption));
    for (int i = 0; i < 9; ++i) {
        captions[i]->setText(QString::fromUtf8(english ? ADSensors[size_t(i)].english : ADSensors[size_t(i)].chinese));
        values[i]->setAccessibleName(captions[i]->text().trimmed());
    }
    layoutControls();
}

void TADConverterForm::layoutControls()
{
    // The layout grows with the font in use, and further until the widest caption fits.
    const QFontMetrics fm(font());
    const double s = std::max(1.0, fm.height() / DesignFontHeight);
    auto px = [s](int designPixels) { return int(std::lround(designPixels * s)); };
    int captionWidth = px(CaptionWidth);
    for (const QLabel *caption : captions)
        captionWidth = std::max(captionWidth, fm.horizontalAdvance(caption->text()) + px(6));
    int buttonWidth = px(75);
    for (const QPushButton *button : {StartButton, StopButton, ExitButton})
        buttonWidth = std::max(buttonWidth, fm.horizontalAdvance(button->text().remove(QLatin1Char('&'))) + px(20));

    const int left = px(12);
    const int valueLeft = left + captionWidth;
    const int unitLeft = valueLeft + px(ValueWidth) + px(6);
    const int group1Width = unitLeft + px(24);
    for (int i = 0; i < 9; ++i) {
        const int top = px(RowTop + i * RowStep);
        captions[i]->setGeometry(left, top, captionWidth - px(6), px(RowHeight));
        values[i]->setGeometry(valueLeft, top, px(ValueWidth), px(RowHeight));
        units[i]->setGeometry(unitLeft, top, px(14), px(RowHeight));
    }
    const int groupHeight = px(ClientHeight - 8);
    GroupBox1->setGeometry(px(4), px(3), group1Width, groupHeight);
    // The buttons' box takes the rest of the width, buttons centred in it.
    const int group3Left = px(4) + group1Width + px(6);
    const int width = std::max(px(ClientWidth), group3Left + buttonWidth + px(24) + px(4));
    const int group3Width = width - group3Left - px(4);
    GroupBox3->setGeometry(group3Left, px(3), group3Width, groupHeight);
    int top = px(24);
    for (QPushButton *button : {StartButton, StopButton, ExitButton}) {
        button->setGeometry((group3Width - buttonWidth) / 2, top, buttonWidth, px(25));
        top += px(40);
    }
    setFixedSize(width, px(ClientHeight));
}

void TADConverterForm::ShowADValues(const ADReadings &readings)
{
    ADValues = readings;
    for (int i = 0; i < 9; ++i)
        values[i]->setText(ADVoltageText(ADValues[static_cast<std::size_t>(i)]));
}

void TADConverterForm::ReportADFailure()
{
    ClosePrinterPort();
    const BiText failure = StatusPortFailureText();
    OutputError(failure.en, failure.cn, this);
    if (m_closed)
        return; // closed while the box was shown
    clearValues();
    resetButtons();
}

void TADConverterForm::clearValues()
{
    for (QLineEdit *value : values)
        value->setText(QStringLiteral("0"));
}

void TADConverterForm::resetButtons()
{
    StartButton->setEnabled(true);
    StopButton->setEnabled(false);
    ExitButton->setEnabled(true);
}

void TADConverterForm::StartButtonClick()
{
    // A run that is still ending (after Stop or a failure) must not go on
    // beside the new one: it is cancelled and gives up the port at once.
    if (m_run) {
        m_run->cancel();
        m_run.reset();
    }

    StopInquireAD = false;
    StartButton->setEnabled(false);
    StopButton->setEnabled(true);
    ExitButton->setEnabled(false);

    if (!OpenPrinterPort()) {
        const BiText failure = StatusPortFailureText();
        OutputError(failure.en, failure.cn, DiagnosisText(CurrentPortFacts()), this);
        resetButtons();
        return;
    }

    m_run = std::make_shared<ADRun>();
    m_run->kind = PortKind;
    m_run->handle = PortKind == PortUsb ? USBInfor.Handle : ComInfor.Handle;
    m_poller = TInquireADValueThread::Start(this, m_run, ADValues);
}

void TADConverterForm::StopButtonClick()
{
    StopButton->setEnabled(false);
    StopInquireAD = true;
    // The poller shows nothing more: its read or pause ends at once and it
    // only releases the port.
    if (m_run) {
        m_run->cancel();
        m_run.reset();
        ClosePrinterPort(); // USB; a serial descriptor went to the poller
    }
    clearValues();
    resetButtons();
}

void TADConverterForm::ExitButtonClick()
{
    StopInquireAD = true;
    done(QDialog::Rejected);
}

void TADConverterForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TADConverterForm::FormClose()
{
    StopInquireAD = true;
    m_closed = true;
    if (m_run) {
        m_run->cancel(); // the poller releases its port and ends by itself
        m_run.reset();
    }
    ClosePrinterPort();
}

void ShowADConverterWindow(QWidget *owner)
{
    auto *form = new TADConverterForm(owner);
    form->ApplyLanguage(CurrentLanguage);
    form->exec();
    delete form;
}

} // namespace veltar
