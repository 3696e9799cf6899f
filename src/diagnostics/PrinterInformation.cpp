/*
 * Shows the printer's identity and settings in a fixed-size dialog whose values are read while the
 * constructor runs. The constructor builds the labels, lays them out and calls FormCreate, which
 * opens the port, makes the queries one after another and closes the port again. Afterwards
 * ApplyLanguage sets captions and font, and exec shows the window. On a failure m_error makes
 * Timer1 close the dialog once an event loop runs. Rows ties it together: its order is the order
 * of labels, and its items are the keys of texts.
 */
#include "diagnostics/PrinterInformation.h"

#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "ui/WaitCursor.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace veltar {

namespace {

// One line of the window. label serves as both object name and first caption, and design stands in
// the value until a reply replaces it.
struct RowDef {
    InformationItem item;
    const char *label;
    const char *value;
    const char *design; // of the value
};

// Top to bottom; the captions come from InformationLabel.
const RowDef Rows[] = {
    {InformationItem::PrinterName, "StaticText2", "PirnterNameText", "QD-H517"},
    {InformationItem::Version, "StaticText1", "VersionText", "Version"},
    {InformationItem::Resolution, "StaticText3", "ResolutinText", "Resolutin"},
    {InformationItem::PrintSpeed, "StaticText4", "PrintSpeedText", "PrintSpeed"},
    {InformationItem::DarkScale, "StaticText5", "DarkScaleText", "DarkScale"},
    {InformationItem::BundlerMode, "StaticText6", "BundlerModeText", "BundlerMode"},
    {InformationItem::BundlerWaitTime, "StaticText7", "BundlerWaitTimeText", "BundlerWaitTime"},
};

// Index 0 is the caption set at construction, 1 the English one, 2 the Chinese one.
const char *const WindowCaption[] = {"Printer Information", "Printer Information", "打印机信息"};


// The close has to wait for exec: a done called from the constructor would have no effect, as exec
// shows the dialog afterwards.
constexpr int CloseDelayMs = 10;
constexpr int RowTop = 12;
constexpr int RowStep = 24;
constexpr int RowHeight = 18;
constexpr int LabelWidth = 130;
constexpr int ValueWidth = 160;
constexpr double DesignFontHeight = 13.0;

} // namespace

TPrinterInformationForm::TPrinterInformationForm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("PrinterInformationForm"));
    setWindowTitle(QString::fromUtf8(WindowCaption[0]));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 9));
    // Order matters: layoutControls measures the labels buildControls makes, and FormCreate writes
    // into them and starts the timer.
    buildControls();
    layoutControls();
    InstallHelpKey(this);
    FormCreate();
}

void TPrinterInformationForm::buildControls()
{
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    for (const RowDef &row : Rows) {
        auto *label = new QLabel(QString::fromUtf8(row.label), Panel1);
        label->setObjectName(QString::fromLatin1(row.label));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        labels << label;
        auto *value = new QLabel(QString::fromUtf8(row.design), Panel1);
        value->setObjectName(QString::fromLatin1(row.value));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setBuddy(value);
        texts.insert(row.item, value);
    }
    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->hide();
    connect(OKButton, &QPushButton::clicked, this, &TPrinterInformationForm::OKButtonClick);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(CloseDelayMs);
    connect(Timer1, &QTimer::timeout, this, &TPrinterInformationForm::Timer1Timer);
}

void TPrinterInformationForm::ApplyLanguage(const QString &language)
{
    const bool english = language == QLatin1String("English");
    // Any other language returns before anything changes, font and title included.
    if (!english && language != QLatin1String("Chinese"))
        return;
    QFont languageFont;
    if (FontForLanguage(language, &languageFont))
        setFont(languageFont);
    setWindowTitle(QString::fromUtf8(WindowCaption[english ? 1 : 2]));
    for (std::size_t i = 0; i < std::size(Rows); ++i) {
        const BiText text = InformationLabel(Rows[i].item, PrinterModel);
        labels[static_cast<int>(i)]->setText(english ? text.en : text.cn);
    }
    // Font and captions both affect the widths, so the sizes are computed afresh.
    layoutControls();
}

void TPrinterInformationForm::layoutControls()
{
    const QFontMetrics fm(font());
    // Design sizes grow with the font but never shrink: a 26-pixel font height gives factor 2 and
    // a row step of 48, a 10-pixel one stays at 1.
    const double s = std::max(1.0, fm.height() / DesignFontHeight);
    auto px = [s](int designPixels) { return int(std::lround(designPixels * s)); };
    int labelWidth = px(LabelWidth);
    for (const QLabel *label : labels)
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(label->text()) + px(4));
    int valueWidth = px(ValueWidth);
    for (const QLabel *value : texts)
        valueWidth = std::max(valueWidth, fm.horizontalAdvance(value->text()) + px(4));

    const int gap = px(10);
    for (int i = 0; i < labels.size(); ++i) {
        const int top = px(RowTop + i * RowStep);
        labels[i]->setGeometry(px(8), top, labelWidth, px(RowHeight));
        texts.value(Rows[i].item)->setGeometry(px(8) + labelWidth + gap, top, valueWidth, px(RowHeight));
    }
    const int panelWidth = px(8) + labelWidth + gap + valueWidth + px(8);
    // In design pixels the seven rows take 12 * 2 + 6 * 24 + 18 = 186.
    const int panelHeight = px(RowTop * 2 + (labels.size() - 1) * RowStep + RowHeight);
    Panel1->setGeometry(px(8), px(8), panelWidth, panelHeight);
    setFixedSize(panelWidth + px(16), panelHeight + px(16));
}

void TPrinterInformationForm::FormCreate()
{
    m_error = false;
    WaitCursor cursor;
    if (!OpenPrinterPort()) {
        reportFailure(QueryOutcome::SendFailed);
        cursor.restore();
        m_error = true;
        Timer1->start();
        return;
    }
    const int kind = PortKind;
    // Everything but USB takes the COM handle; LPT has to be refused before this window is made.
    const int handle = kind == PortUsb ? USBInfor.Handle : ComInfor.Handle;
    InformationReply reply{};
    for (const InformationQuery &query : InformationQueries()) {
        const QueryOutcome outcome = RunInformationQuery(kind, handle, query, reply);
        if (outcome != QueryOutcome::Answered) {
            reportFailure(outcome);
            m_error = true;
            // The first failure ends the round; values read so far stay, and the remaining rows
            // keep their design texts.
            break;
        }
        if (const std::optional<BiText> text = InformationText(query.item, reply))
            texts.value(query.item)->setText(IsChinese() ? text->cn : text->en);
    }
    // Reached after success and after a failed query alike, so the port is released on both paths.
    ClosePrinterPort();
    layoutControls(); // long names widen the window
    cursor.restore();
    Timer1->start();
}

void TPrinterInformationForm::reportFailure(QueryOutcome outcome)
{
    // A serial printer that stays silent gets its Chinese text in the
    // standard error dialog, as the English one.
    if (outcome == QueryOutcome::NoReply && PortKind == PortCom && IsChinese()) {
        ShowMessage(this, {MessageKind::Error, QStringLiteral("Error"), InformationFailureText().cn});
        return;
    }
    const BiText failure = InformationFailureText();
    OutputError(failure.en, failure.cn, this);
}

void TPrinterInformationForm::Timer1Timer()
{
    // The timer repeats by default; stopping it makes this a single shot. After a success nothing
    // else happens and the window stays open.
    Timer1->stop();
    if (m_error)
        OKButtonClick();
}

// Accepted is also the result after a failure, so exec does not tell the two apart; Failed does.
void TPrinterInformationForm::OKButtonClick() { done(QDialog::Accepted); }

void ShowPrinterInformationWindow(QWidget *owner)
{
    auto *form = new TPrinterInformationForm(owner);
    form->ApplyLanguage(CurrentLanguage);
    form->exec();
    delete form;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_PrinterInformation.cpp"
