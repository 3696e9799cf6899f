#include "diagnostics/ADConverter.h"

#include "clock/Clock.h"
#include "link/PrinterLink.h"
#include "status/StatusDecoding.h"
#include "ui/FileDialogs.h"
#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "ui/PlotView.h"
#include "ui/ViewToggle.h"
#include "ui/WindowFrame.h"

#include <QDateTime>
#include <QDir>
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
const CaptionDef ChartCaption = {"Chart", "图表"};
const CaptionDef ExportCaption = {"Export", "导出"};
const CaptionDef ChartName = {"AD chart", "AD图表"};
const CaptionDef TimeAxis = {"Time (s)", "时间（秒）"};
const CaptionDef VoltAxis = {"Voltage (V)", "电压（V）"};
const BiText CsvFilter{QStringLiteral("CSV File(*.csv)"), QStringLiteral("CSV文件(*.csv)")};

// One colour per sensor, told apart at a glance and on a white background.
const QColor SensorColours[9] = {
    QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c),
    QColor(0xd6, 0x27, 0x28), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
    QColor(0xe3, 0x77, 0xc2), QColor(0xbc, 0xbd, 0x22), QColor(0x17, 0xbe, 0xcf),
};


// Design sizes (pixels at the design font).
constexpr int ClientWidth = 445;
constexpr int ClientHeight = 257;
constexpr int CaptionWidth = 150;
constexpr int ValueWidth = 57;
constexpr int RowTop = 16;
constexpr int RowStep = 26;
constexpr int RowHeight = 21;
constexpr double DesignFontHeight = 13.0;
constexpr int ChartWidth = 500;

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

    ChartToggle = new TViewToggle(QStringLiteral("ADChart"), ChartCaption.english, ChartCaption.chinese, GroupBox3);
    ExportButton =
        makeButton(QStringLiteral("ExportButton"), ExportCaption.english, &TADConverterForm::ExportButtonClick);
    ExportButton->hide();
    connect(ChartToggle, &QCheckBox::toggled, this, &TADConverterForm::showChart);
    if (ChartToggle->isChecked())
        showChart(true);
}

void TADConverterForm::ApplyLanguage(const QString &language)
{
    const bool english = language == QLatin1String("English");
    if (!english && language != QLatin1String("Chinese"))
        return; // the design captions and font stay
    m_language = language;

    QFont languageFont;
    if (FontForLanguage(language, &languageFont))
        setFont(languageFont);
    auto pick = [english](const CaptionDef &def) { return QString::fromUtf8(english ? def.english : def.chinese); };
    setWindowTitle(pick(WindowCaption));
    StartButton->setText(pick(StartCaption));
    StopButton->setText(pick(StopCaption));
    ExitButton->setText(pick(ExitCaption));
    ExportButton->setText(pick(ExportCaption));
    ChartToggle->ApplyLanguage(language);
    for (int i = 0; i < 9; ++i) {
        captions[i]->setText(QString::fromUtf8(english ? ADSensors[size_t(i)].english : ADSensors[size_t(i)].chinese));
        values[i]->setAccessibleName(captions[i]->text().trimmed());
    }
    showChart(ChartToggle->isChecked()); // lays the window out, the chart in the language if it exists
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
    for (const QPushButton *button : {StartButton, StopButton, ExitButton, ExportButton})
        buttonWidth = std::max(buttonWidth, fm.horizontalAdvance(button->text().remove(QLatin1Char('&'))) + px(20));
    buttonWidth = std::max(buttonWidth, ChartToggle->sizeHint().width());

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
    const int buttonLeft = (group3Width - buttonWidth) / 2;
    int top = px(24);
    for (QPushButton *button : {StartButton, StopButton, ExitButton}) {
        button->setGeometry(buttonLeft, top, buttonWidth, px(25));
        top += px(40);
    }
    // The chart's toggle and its Export button at the foot of the buttons' box.
    ChartToggle->setGeometry(buttonLeft, groupHeight - px(72), buttonWidth, px(21));
    ExportButton->setGeometry(buttonLeft, groupHeight - px(40), buttonWidth, px(25));
    // The chart widens the window to the right; without it the window keeps its own size.
    if (ADChart && !ADChart->isHidden()) {
        ADChart->setGeometry(width, px(9), px(ChartWidth), groupHeight - px(6));
        setFixedSize(width + px(ChartWidth) + px(4), px(ClientHeight));
    } else {
        setFixedSize(width, px(ClientHeight));
    }
}

void TADConverterForm::showChart(bool on)
{
    if (on && !ADChart) {
        ADChart = new TPlotView(this);
        ADChart->setObjectName(QStringLiteral("ADChart"));
        Plot &plot = ADChart->plot();
        plot.x.min = -double(ADHistory::SpanMs) / 1000.0;
        plot.x.max = 0.0;
        plot.x.tickStep = 20.0;
        plot.y.min = 0.0;
        plot.y.max = 2.5;
        plot.y.tickStep = 0.5;
        // The axes write numbers as the value boxes beside them do: in the user's locale.
        plot.numbers = QLocale();
        for (const QColor &colour : SensorColours)
            plot.series.append(PlotSeries{QString(), colour, {}});
    }
    if (ADChart) {
        const bool english = m_language != QLatin1String("Chinese");
        auto pick = [english](const CaptionDef &def) { return QString::fromUtf8(english ? def.english : def.chinese); };
        Plot &plot = ADChart->plot();
        plot.x.title = pick(TimeAxis);
        plot.y.title = pick(VoltAxis);
        for (int i = 0; i < 9; ++i)
            plot.series[i].name = captions[i]->text().trimmed();
        ADChart->setFont(font());
        ADChart->setAccessibleName(pick(ChartName));
        ADChart->setVisible(on);
    }
    ExportButton->setVisible(on);
    layoutControls();
    refreshChart();
    KeepWholeOnScreen(this); // a window widened near the screen's edge moves back onto it
}

void TADConverterForm::refreshChart()
{
    if (!ADChart || ADChart->isHidden())
        return; // the history is kept; the chart draws it when shown
    Plot &plot = ADChart->plot();
    for (int i = 0; i < 9; ++i)
        m_history.Points(i, plot.series[i].points);
    ADChart->update();
    // The latest values, for a screen reader.
    QString latest;
    for (int i = 0; i < 9 && !m_history.IsEmpty(); ++i)
        latest += plot.series[i].name + QLatin1Char(' ') + ADVoltageText(ADValues[std::size_t(i)]) + QLatin1String(" V; ");
    ADChart->setAccessibleDescription(latest);
}

void TADConverterForm::ShowADValues(const ADReadings &readings)
{
    ADValues = readings;
    for (int i = 0; i < 9; ++i)
        values[i]->setText(ADVoltageText(ADValues[static_cast<std::size_t>(i)]));
    m_history.Add(tickMs(), wallClockMs(), ADValues);
    refreshChart();
    emit ADValuesShown();
}

void TADConverterForm::ReportADFailure()
{
    m_history.Interrupt(); // a failed exchange adds no point; the line stops here
    if (!ShowPollerFailure(this, StatusPortFailureText(), m_closed))
        return;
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
    EndPollerRun(m_run);

    StopInquireAD = false;
    StartButton->setEnabled(false);
    StopButton->setEnabled(true);
    ExitButton->setEnabled(false);

    if (!OpenPollerPort(this, StatusPortFailureText())) {
        resetButtons();
        return;
    }

    m_run = NewPollerRun();
    m_poller = TInquireADValueThread::Start(this, m_run, ADValues);
}

void TADConverterForm::StopButtonClick()
{
    StopButton->setEnabled(false);
    StopInquireAD = true;
    m_history.Interrupt(); // the chart keeps its curve; Start goes on after a gap
    // The poller shows nothing more: its read or pause ends at once and it
    // only releases the port.
    if (EndPollerRun(m_run))
        ClosePrinterPort(); // USB; a serial descriptor went to the poller
    clearValues();
    resetButtons();
}

void TADConverterForm::ExitButtonClick()
{
    StopInquireAD = true;
    done(QDialog::Rejected);
}

void TADConverterForm::ExportButtonClick()
{
    const QString name =
        QStringLiteral("ad-readings-%1.csv").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString path = AskSaveFileName(this, QDir::homePath(), name, InCurrentLanguage(CsvFilter),
                                         QStringLiteral("csv"));
    if (!path.isEmpty())
        SaveChosenFile(this, path, m_history.Csv());
}

void TADConverterForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TADConverterForm::FormClose() { ClosePollerWindow(m_closed, StopInquireAD, m_run); }

void ShowADConverterWindow(QWidget *owner)
{
    auto *form = new TADConverterForm(owner);
    form->ApplyLanguage(CurrentLanguage);
    form->exec();
    delete form;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_ADConverter.cpp"
