#include "status/HardwareStatus.h"

#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "ui/Tray.h"
#include "ui/ViewToggle.h"
#include "ui/WindowFrame.h"
#include "clock/Clock.h"
#include "ports/PortDiagnosis.h"
#include "link/PrinterLink.h"
#include "status/FaultTimelineView.h"
#include "status/Lamps.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace veltar {

namespace {

// A lamp of the window: its group box, place in its panel, picture and caption.
struct LampDef {
    const char *box;
    int left;
    int top;
    const char *image;
    const char *captionControl;
    const char *design; // English and Chinese captions: LampCaption(image)
};

const LampDef StateLampDefs[] = {
    {"GroupBox21", 5, 25, "PrinterIdleImage", "Label23", "Printer Idle"},
    {"GroupBox22", 5, 71, "PrinterPrintingImage", "Label24", "Printer Printing"},
    {"GroupBox23", 5, 117, "PrinterCuttingImage", "Label25", "Printer Cutting"},
    {"GroupBox24", 5, 163, "AutoFeedingImage", "Label26", "Auto Feed Error"},
    {"GroupBox25", 137, 25, "BundlerPaperHoldingImage", "StaticText3", "Bundler Paper Holding"},
    {"GroupBox26", 137, 71, "BundlerPaperPresentImage", "StaticText4", "Bundler Paper Present"},
    {"GroupBox27", 137, 117, "BundlerWaitStatusImage", "StaticText5", "Bundler Wait Status"},
    {"GroupBox28", 137, 163, "BundlerPaperRetractImage", "StaticText6", "Bundler Paper Retract"},
};

const LampDef FaultLampDefs[] = {
    {"GroupBox5", 5, 25, "PrinterHeadupImage", "Label1", "Printer Head Up"},
    {"GroupBox6", 5, 71, "PaperendImage", "Label2", "Paper End"},
    {"GroupBox8", 5, 117, "PapernearendImage", "Label4", "Paper Near End"},
    {"GroupBox7", 5, 163, "BundlerHeadupImage", "Label10", "Bundler Head Up"},
    {"GroupBox13", 5, 209, "BundlerFullImage", "Label14", "Bundler Full"},
    {"GroupBox11", 137, 25, "CuttererrorImage", "StaticText7", "Cutter Error\\Printer Paper Jam"},
    {"GroupBox10", 137, 71, "TPHtoohotImage", "Label5", "TPH Too Hot"},
    {"GroupBox12", 137, 117, "BundlerPaperJamImage", "StaticText8", "Bundler Paper Jam"},
    {"GroupBox9", 137, 163, "VoltageabnormityImage", "Label17", "Voltage Abnormity"},
};

// The lamps whose group boxes a language hides.
const char *const HiddenLampBoxes[] = {"GroupBox7", "GroupBox9", "GroupBox13"};

// Captions of the other controls: design, English, Chinese.
struct CaptionDef {
    const char *control;
    const char *design;
    const char *english;
    const char *chinese;
};

const CaptionDef Captions[] = {
    {"GroupBox1", "Printer Status", "Printer Status", "打印机状态"},
    {"Label6", "Status Byte1", "Status Byte1", "状态位1"},
    {"Label7", "Status Byte2", "Status Byte2", "状态位2"},
    {"Label8", "Status Byte3", "Status Byte3", "状态位3"},
    {"Label9", "Status Byte4", "Status Byte4", "状态位4"},
    {"Label11", "MSB", "MSB", "高位"},
    {"Label12", "LSB", "LSB", "低位"},
    {"StartButton", "&Start", "&Start", "开始(&S)"},
    {"StopButton", "S&top", "S&top", "停止(&T)"},
    {"ExitButton", "E&xit", "E&xit", "退出(&X)"},
    {"StaticText2", "Printer's working states", "Printer's working states", "打印机工作状态"},
    {"StaticText1", "Printer's detail status", "Printer's detail status", "打印机详细情况"},
};

const char *const WindowCaption[] = {"Printer Status", "Printer Status", "打印机状态"};

// Design sizes (pixels at the design font).
constexpr int ClientWidth = 573;
constexpr int ClientHeight = 443;
constexpr int LanguageClientHeight = 401; // outer height 435 less the title bar and border
constexpr int GroupBox1Height = 437;
constexpr int LanguageGroupBox1Height = 395;
constexpr int GroupBox2Height = 278;
constexpr int LanguageGroupBox2Height = 235;
constexpr int PanelHeight = 259;
constexpr int LanguagePanelHeight = 215;
constexpr int LampBoxWidth = 128;
constexpr int LampBoxHeight = 45;
// Left margin of a lamp's caption, gap to its picture, right margin of the picture.
constexpr int LampCaptionMargins = 6 + 10 + 6;
// Inside GroupBox4.
constexpr int BitColumnLeft = 80;
constexpr int BitColumnStep = 20;
constexpr int RowTop = 24;
constexpr int RowStep = 24;
constexpr int RowHeight = 20;

// Design font height: the layout grows with the font actually used.
constexpr double DesignFontHeight = 13.0;

enum class CaptionSet { Design, English, Chinese };

QString pick(CaptionSet set, const char *design, const char *english, const char *chinese)
{
    switch (set) {
    case CaptionSet::English:
        return QString::fromUtf8(english);
    case CaptionSet::Chinese:
        return QString::fromUtf8(chinese);
    case CaptionSet::Design:
        break;
    }
    return QString::fromUtf8(design);
}

void setCaption(QObject *control, const QString &text)
{
    if (auto *label = qobject_cast<QLabel *>(control))
        label->setText(text);
    else if (auto *button = qobject_cast<QPushButton *>(control))
        button->setText(text);
    else if (auto *box = qobject_cast<QGroupBox *>(control))
        box->setTitle(text);
}

QWidget *mainWindow()
{
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops) {
        if (w->objectName() == QLatin1String("MainForm"))
            return w;
    }
    return nullptr;
}

} // namespace

THardwareStatusForm::THardwareStatusForm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("HardwareStatusForm"));
    setWindowTitle(QString::fromUtf8(WindowCaption[0]));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 9)); // the design font; ApplyLanguage may replace it
    buildControls();
    showTimeline(StatusTimelineToggle->isChecked()); // lays the window out, with the timeline if it was left on
    FormCreate();
    InstallHelpKey(this);
}

THardwareStatusForm::~THardwareStatusForm()
{
    // Normally closed already; a window deleted without closing must not
    // leave its poller behind either.
    FormClose();
}

void THardwareStatusForm::buildControls()
{
    auto makeLabel = [](const QString &name, const QString &text, QWidget *parent) {
        auto *label = new QLabel(text, parent);
        label->setObjectName(name);
        return label;
    };

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));

    GroupBox4 = new QGroupBox(GroupBox1);
    GroupBox4->setObjectName(QStringLiteral("GroupBox4"));

    Label11 = makeLabel(QStringLiteral("Label11"), QString(), GroupBox4);
    Label12 = makeLabel(QStringLiteral("Label12"), QString(), GroupBox4);
    Label12->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (int byteNumber = 1; byteNumber <= 4; ++byteNumber) {
        QLabel *row = makeLabel(QStringLiteral("Label%1").arg(5 + byteNumber), QString(), GroupBox4);
        row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        rowLabels << row;
        for (int bit = 7; bit >= 0; --bit) {
            auto *box = new QCheckBox(GroupBox4);
            box->setObjectName(CheckBoxName(byteNumber, bit));
            box->setProperty("bit", bit);
            box->setFocusPolicy(Qt::ClickFocus); // no tab stop
            bitBoxes << box;
        }
        QLabel *hex = makeLabel(QStringLiteral("Byte%1Label").arg(byteNumber - 1), HexLabelText(0), GroupBox4);
        hex->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        hexLabels << hex;
    }

    PrinterStatusEdit = new QPlainTextEdit(GroupBox4);
    PrinterStatusEdit->setObjectName(QStringLiteral("PrinterStatusEdit"));
    PrinterStatusEdit->setReadOnly(true);
    PrinterStatusEdit->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto makeButton = [this](const QString &name, void (THardwareStatusForm::*handler)()) {
        auto *button = new QPushButton(GroupBox4);
        button->setObjectName(name);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, handler);
        return button;
    };
    StartButton = makeButton(QStringLiteral("StartButton"), &THardwareStatusForm::StartButtonClick);
    StopButton = makeButton(QStringLiteral("StopButton"), &THardwareStatusForm::StopButtonClick);
    ExitButton = makeButton(QStringLiteral("ExitButton"), &THardwareStatusForm::ExitButtonClick);
    StopButton->setEnabled(false);

    GroupBox2 = new QGroupBox(GroupBox1);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));

    auto makePanel = [this](const QString &name) {
        auto *panel = new QFrame(GroupBox2);
        panel->setObjectName(name);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return panel;
    };
    Panel3 = makePanel(QStringLiteral("Panel3"));
    Panel2 = makePanel(QStringLiteral("Panel2"));
    StaticText2 = makeLabel(QStringLiteral("StaticText2"), QString(), Panel3);
    StaticText1 = makeLabel(QStringLiteral("StaticText1"), QString(), Panel2);

    auto makeLamps = [&](const auto &defs, QFrame *panel, QList<Lamp> &lamps) {
        for (const LampDef &def : defs) {
            auto *box = new QGroupBox(panel);
            box->setObjectName(QString::fromLatin1(def.box));
            QLabel *caption = makeLabel(QString::fromLatin1(def.captionControl), QString(), box);
            caption->setWordWrap(true);
            caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            QLabel *image = makeLabel(QString::fromLatin1(def.image), QString(), box);
            image->setFixedSize(LampSize, LampSize);
            lamps << Lamp{box, caption, image, def.left, def.top};
        }
    };
    makeLamps(StateLampDefs, Panel3, stateLamps);
    makeLamps(FaultLampDefs, Panel2, faultLamps);
    for (const char *name : HiddenLampBoxes)
        hiddenBoxes << findChild<QGroupBox *>(QString::fromLatin1(name));

    // The three lamp pictures, held by hidden buttons as the window's palette of lamps.
    const std::pair<const char *, LampColour> pictures[] = {
        {"ErrorButton", LampColour::Red}, {"OKButton", LampColour::Green}, {"InitButton", LampColour::Grey}};
    for (const auto &[name, colour] : pictures) {
        auto *holder = new QToolButton(this);
        holder->setObjectName(QString::fromLatin1(name));
        holder->setIcon(QIcon(LampPicture(colour)));
        holder->setIconSize(QSize(LampSize, LampSize));
        holder->setGeometry(0, 0, LampSize, LampSize);
        holder->hide();
    }

    // The fault timeline's toggle sits in the free corner of the fault panel.
    StatusTimelineToggle = new TViewToggle(QStringLiteral("StatusTimeline"), "Chart", "图表", Panel2);
    StatusTimelineToggle->setFocusPolicy(Qt::TabFocus);
    connect(StatusTimelineToggle, &QCheckBox::toggled, this, &THardwareStatusForm::showTimeline);

    // Design captions; ApplyLanguage() replaces them.
    applyCaptions(int(CaptionSet::Design));
}

void THardwareStatusForm::applyCaptions(int set)
{
    const auto captions = CaptionSet(set);
    for (const CaptionDef &def : Captions)
        setCaption(findChild<QObject *>(QString::fromLatin1(def.control)),
                   pick(captions, def.design, def.english, def.chinese));
    const auto lampCaption = [captions](const LampDef &def) {
        if (captions == CaptionSet::Design)
            return QString::fromUtf8(def.design);
        const BiText caption = LampCaption(QString::fromLatin1(def.image));
        return captions == CaptionSet::English ? caption.en : caption.cn;
    };
    for (int i = 0; i < stateLamps.size(); ++i)
        setLampCaption(stateLamps[i], lampCaption(StateLampDefs[i]));
    for (int i = 0; i < faultLamps.size(); ++i)
        setLampCaption(faultLamps[i], lampCaption(FaultLampDefs[i]));

    // Controls without a caption of their own are named for assistive technology.
    const bool chinese = captions == CaptionSet::Chinese;
    for (QCheckBox *box : bitBoxes) {
        const QString row = rowLabels[bitBoxes.indexOf(box) / 8]->text();
        const int bit = box->property("bit").toInt();
        box->setAccessibleName(chinese ? QStringLiteral("%1 第%2位").arg(row).arg(bit)
                                       : QStringLiteral("%1 bit %2").arg(row).arg(bit));
    }
    PrinterStatusEdit->setAccessibleName(chinese ? QStringLiteral("状态信息") : QStringLiteral("Status text"));
}

void THardwareStatusForm::setLampCaption(Lamp &lamp, const QString &text)
{
    lamp.caption->setText(text);
    lamp.image->setAccessibleName(text);
}

void THardwareStatusForm::ApplyLanguage(const QString &language)
{
    CaptionSet set;
    if (language == QLatin1String("English"))
        set = CaptionSet::English;
    else if (language == QLatin1String("Chinese"))
        set = CaptionSet::Chinese;
    else
        return; // the design captions, font and layout stay
    m_language = language;

    QFont languageFont;
    if (FontForLanguage(language, &languageFont))
        setFont(languageFont);

    const int index = set == CaptionSet::English ? 1 : 2;
    setWindowTitle(QString::fromUtf8(WindowCaption[index]));
    applyCaptions(int(set));
    StatusTimelineToggle->ApplyLanguage(language);
    if (m_timelineView)
        m_timelineView->ApplyLanguage(language);

    m_languageLayout = true;
    layoutControls();
}

double THardwareStatusForm::scaleForFont() const
{
    const QFontMetrics fm(font());
    double scale = std::max(1.0, fm.height() / DesignFontHeight);

    // Grow further until every caption fits where the design puts it: lamp
    // captions wrap into their box beside the picture, the rest stay on one line.
    auto fits = [&](double s) {
        const int captionWidth = int(std::lround((LampBoxWidth - LampCaptionMargins) * s)) - LampSize;
        const int captionHeight = int(std::lround((LampBoxHeight - 8) * s));
        for (const QList<Lamp> *lamps : {&stateLamps, &faultLamps}) {
            for (const Lamp &lamp : *lamps) {
                const QRect need = fm.boundingRect(QRect(0, 0, captionWidth, 10000), Qt::TextWordWrap,
                                                   lamp.caption->text());
                if (need.width() > captionWidth || need.height() > captionHeight)
                    return false;
            }
        }
        for (const QLabel *row : rowLabels) {
            if (fm.horizontalAdvance(row->text()) > (BitColumnLeft - 12) * s)
                return false;
        }
        for (const QPushButton *button : {StartButton, StopButton, ExitButton}) {
            if (fm.horizontalAdvance(button->text().remove(QLatin1Char('&'))) + 16 > 64 * s)
                return false;
        }
        return true;
    };
    while (scale < 2.0 && !fits(scale))
        scale += 0.05;
    return scale;
}

void THardwareStatusForm::layoutControls()
{
    m_scale = scaleForFont();
    const double s = m_scale;
    auto px = [s](int designPixels) { return int(std::lround(designPixels * s)); };
    auto place = [&](QWidget *w, int left, int top, int width, int height) {
        w->setGeometry(px(left), px(top), px(width), px(height));
    };

    const bool adjusted = m_languageLayout;
    for (QGroupBox *box : hiddenBoxes)
        box->setVisible(!adjusted);

    // The timeline, when shown, adds its height below the lamps: as much as
    // its rows need, but no more than the screen has room for (it scrolls).
    const bool timeline = m_timelineView && StatusTimelineToggle->isChecked();
    int timelineHeight = 0;
    if (timeline) {
        const int room = screen()->availableGeometry().height() - (frameGeometry().height() - height())
                         - px(adjusted ? LanguageClientHeight : ClientHeight) - px(5);
        timelineHeight = std::min(m_timelineView->PreferredHeight(), std::max(m_timelineView->MinimumHeight(), room));
    }
    const int grow = timeline ? timelineHeight + px(5) : 0;
    if (timeline)
        m_timelineRows = m_faults.Rows().size();

    setFixedSize(px(ClientWidth), px(adjusted ? LanguageClientHeight : ClientHeight) + grow);
    place(GroupBox1, 8, 3, 557, adjusted ? LanguageGroupBox1Height : GroupBox1Height);
    GroupBox1->resize(GroupBox1->width(), GroupBox1->height() + grow);
    place(GroupBox4, 3, 15, 551, 135);
    place(GroupBox2, 3, 153, 551, adjusted ? LanguageGroupBox2Height : GroupBox2Height);
    const int panelHeight = adjusted ? LanguagePanelHeight : PanelHeight;
    place(Panel3, 5, 13, 269, panelHeight);
    place(Panel2, 277, 13, 269, panelHeight);
    place(StaticText2, 8, 5, 250, 16);
    place(StaticText1, 8, 5, 250, 16);
    // The toggle in the bottom right corner of the fault panel, where no lamp stands.
    const int toggleWidth = std::max(px(60), StatusTimelineToggle->sizeHint().width());
    StatusTimelineToggle->setGeometry(Panel2->width() - px(6) - toggleWidth, Panel2->height() - px(26),
                                      toggleWidth, px(20));
    if (timeline)
        m_timelineView->setGeometry(px(8), GroupBox2->geometry().bottom() + 1 + px(2), px(541), timelineHeight);

    // The top strip: captions, bits, hexadecimal values, text box, buttons.
    const int bitsRight = BitColumnLeft + 7 * BitColumnStep + 18;
    place(Label11, BitColumnLeft, 6, 50, 16);
    place(Label12, bitsRight - 50, 6, 50, 16);
    for (int row = 0; row < 4; ++row) {
        const int top = RowTop + row * RowStep;
        place(rowLabels[row], 8, top, BitColumnLeft - 10, RowHeight);
        for (int column = 0; column < 8; ++column)
            place(bitBoxes[row * 8 + column], BitColumnLeft + column * BitColumnStep, top, 18, RowHeight);
        place(hexLabels[row], bitsRight + 8, top, 34, RowHeight);
    }
    place(PrinterStatusEdit, 286, 20, 185, 98);
    place(StartButton, 480, 20, 64, 26);
    place(StopButton, 480, 54, 64, 26);
    place(ExitButton, 480, 88, 64, 26);

    // The lamps: caption left, picture right, in boxes of 128 x 45.
    for (const QList<Lamp> *lamps : {&stateLamps, &faultLamps}) {
        for (const Lamp &lamp : *lamps) {
            place(lamp.box, lamp.left, lamp.top, LampBoxWidth, LampBoxHeight);
            const int width = lamp.box->width();
            const int height = lamp.box->height();
            // A clear gap between caption and picture: text is drawn a little
            // wider on a scaled screen than its metrics promise.
            lamp.caption->setGeometry(px(6), px(4), width - LampSize - px(LampCaptionMargins), height - px(8));
            lamp.image->move(width - LampSize - px(6), (height - LampSize) / 2);
        }
    }
    KeepWholeOnScreen(this); // grown below the screen's edge: moved up onto it
}

void THardwareStatusForm::FormCreate()
{
    for (QList<Lamp> *lamps : {&stateLamps, &faultLamps}) {
        for (Lamp &lamp : *lamps)
            paintLamp(&lamp, LampColour::Grey);
    }
}

void THardwareStatusForm::paintLamp(Lamp *lamp, LampColour colour)
{
    // Only a lamp that changes colour is repainted.
    if (!lamp || (lamp->painted && lamp->colour == colour))
        return;
    lamp->painted = true;
    lamp->colour = colour;
    lamp->image->setPixmap(LampPicture(colour, lamp->image->devicePixelRatioF()));
    lamp->image->setAccessibleDescription(LampColourName(colour));
}

THardwareStatusForm::Lamp *THardwareStatusForm::findLamp(const QString &imageName)
{
    for (QList<Lamp> *lamps : {&stateLamps, &faultLamps}) {
        for (Lamp &lamp : *lamps) {
            if (lamp.image->objectName() == imageName)
                return &lamp;
        }
    }
    return nullptr;
}

void THardwareStatusForm::showStatusText(const QString &text)
{
    // Replacing the text repaints the box: only when it changes.
    if (text == m_statusText)
        return;
    m_statusText = text;
    PrinterStatusEdit->setPlainText(text);
}

int THardwareStatusForm::exec()
{
    // QDialog::exec() ends when the dialog is hidden, but this window hides
    // into the notification area while it keeps monitoring: wait for the
    // window to be closed instead.
    setAttribute(Qt::WA_ShowModal, true);
    setResult(0);
    show();
    QEventLoop loop;
    QPointer<THardwareStatusForm> guard(this);
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::DialogExec);
    if (!guard)
        return QDialog::Rejected;
    setAttribute(Qt::WA_ShowModal, false);
    return result();
}

void THardwareStatusForm::ShowStatus(const StatusBytes &bytes, DecodingMemory &memory)
{
    // Each control repaints itself when what it shows changes; nothing else is repainted.
    const StatusDisplay display = DecodeStatus(bytes, memory, CurrentLanguage, InTray);

    for (int i = 0; i < bitBoxes.size(); ++i) {
        if (bitBoxes[i]->isChecked() != display.checks[i])
            bitBoxes[i]->setChecked(display.checks[i]);
    }
    for (int i = 0; i < hexLabels.size(); ++i) {
        if (display.labels[i] && hexLabels[i]->text() != *display.labels[i])
            hexLabels[i]->setText(*display.labels[i]);
    }
    for (const LampPaint &paint : display.paints)
        paintLamp(findLamp(paint.image), paint.colour);
    if (display.restoreWindow)
        RestoreWindow();
    showStatusText(display.lines.join(QLatin1Char('\n')));
}

void THardwareStatusForm::RecordReading(const StatusBytes &bytes)
{
    m_faults.Reading(faultTime(), bytes);
    refreshTimeline();
}

std::int64_t THardwareStatusForm::faultTime(std::int64_t atTickMs) const
{
    return m_faultsWallStartMs + ((atTickMs < 0 ? tickMs() : atTickMs) - m_faultsTickStartMs);
}

void THardwareStatusForm::showTimeline(bool on)
{
    if (on && !m_timelineView) {
        m_timelineView = new TFaultTimelineView(m_faults, GroupBox1);
        m_timelineView->ApplyLanguage(m_language);
    }
    if (m_timelineView) {
        m_timelineView->setVisible(on);
        m_timelineView->Refresh(faultTime());
    }
    layoutControls();
}

void THardwareStatusForm::refreshTimeline()
{
    if (!m_timelineView || !StatusTimelineToggle->isChecked())
        return;
    // A lamp red for the first time adds a row: the window grows to show it.
    if (m_faults.Rows().size() != m_timelineRows)
        layoutControls();
    m_timelineView->Refresh(faultTime());
}

void THardwareStatusForm::ReportFailure(std::int64_t askedTickMs)
{
    // The printer has been silent since the query it did not answer; the run ends here.
    const std::int64_t now = faultTime();
    m_faults.NoAnswer(askedTickMs < 0 ? now : std::min(now, faultTime(askedTickMs)));
    m_faults.Stop(now);
    refreshTimeline();
    ClosePrinterPort();
    RestoreWindow();
    const BiText failure = StatusFailureText();
    OutputError(failure.en, failure.cn, this);
    if (m_closed)
        return; // closed while the box was shown
    ClearLamps();
    ResetButtons();
}

void THardwareStatusForm::ClearLamps()
{
    for (QList<Lamp> *lamps : {&stateLamps, &faultLamps}) {
        for (Lamp &lamp : *lamps)
            paintLamp(&lamp, LampColour::Grey);
    }
    showStatusText(QString());
}

void THardwareStatusForm::ResetButtons()
{
    StartButton->setEnabled(true);
    StopButton->setEnabled(false);
    ExitButton->setEnabled(true);
    // The last step of every run: the record closes what is still open.
    m_faults.Stop(faultTime());
    refreshTimeline();
}

void THardwareStatusForm::StartButtonClick()
{
    // After a failure Start is enabled again before the ending poller has run
    // its last display steps (its port is closed already): those steps must
    // not touch the window once a new run has begun.
    if (m_run) {
        m_run->cancel();
        m_run.reset();
    }

    StartButton->setEnabled(false);
    StopButton->setEnabled(true);
    ExitButton->setEnabled(false);

    if (!OpenPrinterPort()) {
        const BiText failure = StatusPortFailureText();
        OutputError(failure.en, failure.cn, DiagnosisText(CurrentPortFacts()), this);
        ResetButtons();
        return;
    }

    StopInquire = false;
    m_faultsWallStartMs = wallClockMs();
    m_faultsTickStartMs = tickMs();
    m_faults.Start(m_faultsWallStartMs);
    refreshTimeline();
    m_run = std::make_shared<StatusRun>();
    m_run->kind = PortKind;
    m_run->handle = PortKind == PortUsb ? USBInfor.Handle : ComInfor.Handle;
    m_poller = TInquireStatusThread::Start(this, m_run);
}

void THardwareStatusForm::StopButtonClick()
{
    StopButton->setEnabled(false);
    StopInquire = true;
}

void THardwareStatusForm::ExitButtonClick()
{
    StopInquire = true;
    done(QDialog::Rejected);
}

void THardwareStatusForm::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void THardwareStatusForm::FormClose()
{
    StopInquire = true;
    m_closed = true;
    if (m_run) {
        m_run->cancel(); // the poller releases its port and ends by itself
        m_run.reset();
    }
    ClosePrinterPort();
    if (m_hidTheWindows && InTray) {
        // Never leave the main window hidden behind an icon that belongs to a closed window.
        RemoveTrayIcon();
        ShowFromTray({mainWindow()});
    }
    m_hidTheWindows = false;
}

void THardwareStatusForm::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

QList<QWidget *> THardwareStatusForm::windowsToHide() { return {mainWindow(), this}; }

void THardwareStatusForm::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && !m_closed) {
        // Hide after the state change has been handled.
        QMetaObject::invokeMethod(this, &THardwareStatusForm::SysCommandMinimize, Qt::QueuedConnection);
    }
}

void THardwareStatusForm::SysCommandMinimize()
{
    if (m_closed || !isVisible() || !(windowState() & Qt::WindowMinimized))
        return;
    QPointer<THardwareStatusForm> self(this);
    m_hidTheWindows = HideToTray(windowsToHide(), [self] {
        if (self)
            self->WMBarIcon();
    });
}

void THardwareStatusForm::WMBarIcon() { RestoreWindow(); }

void THardwareStatusForm::RestoreWindow()
{
    RemoveTrayIcon();
    m_hidTheWindows = false;
    ShowFromTray(windowsToHide());
}

void ShowHardwareStatusWindow(QWidget *owner)
{
    auto *form = new THardwareStatusForm(owner);
    form->ApplyLanguage(CurrentLanguage);
    form->exec();
    delete form;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_HardwareStatus.cpp"
