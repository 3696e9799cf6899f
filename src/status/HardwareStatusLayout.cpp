// The status window's construction, captions (design, English, Chinese) and
// layout: its lamps and bits, sized for the font in use. What the window
// does while it monitors is in HardwareStatus.cpp.

#include "status/HardwareStatus.h"

#include "status/FaultTimelineView.h"
#include "status/Lamps.h"
#include "ui/Help.h"
#include "ui/Language.h"
#include "ui/ViewToggle.h"
#include "ui/WindowFrame.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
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
    // Offsets inside the panel in design pixels. layoutControls scales them, so they stay unscaled
    // here and in Lamp.
    int left;
    int top;
    // Becomes the picture label's object name, which findLamp compares with the name in each
    // LampPaint. It is also the key for LampCaption, so changing it here alone would leave the
    // lamp unpainted.
    const char *image;
    const char *captionControl;
    const char *design; // English and Chinese captions: LampCaption(image)
};

// Two columns, at 5 and 137, with rows 46 apart for boxes 45 high. The order matters: makeLamps
// appends to stateLamps in this order, and applyCaptions pairs stateLamps[i] with row i.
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

// Paired by index with faultLamps, as above. The boxes a language hides are the lowest ones, at
// 163 and 209. Without them the last fault lamp ends at 117 + 45 = 162, which is why the panel can
// shrink from 259 to 215.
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
    // Object name that applyCaptions passes to findChild; it has to match the name given in
    // buildControls, or the caption is silently skipped.
    const char *control;
    const char *design;
    const char *english;
    const char *chinese;
};

// An ampersand marks the shortcut letter. The Chinese button captions carry the same letters in
// brackets, so the shortcuts do not change with the language.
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

// Indexed by the order of CaptionSet: design, English, Chinese.
const char *const WindowCaption[] = {"Printer Status", "Printer Status", "打印机状态"};

// Design sizes (pixels at the design font).
constexpr int ClientWidth = 573;
// GroupBox1Height plus 3 above and 3 below: 437 + 6 = 443. The language layout follows the same
// sum, 395 + 6 = 401, so each pair of heights has to change together.
constexpr int ClientHeight = 443;
constexpr int LanguageClientHeight = 401; // outer height 435 less the title bar and border
constexpr int GroupBox1Height = 437;
constexpr int LanguageGroupBox1Height = 395;
// Has to fit in GroupBox1 from its top at 153: 153 + 278 = 431 of 437, and 153 + 235 = 388 of 395
// in the language layout.
constexpr int GroupBox2Height = 278;
constexpr int LanguageGroupBox2Height = 235;
// Has to fit in GroupBox2 from its top at 13: 13 + 259 = 272 of 278, and 13 + 215 = 228 of 235 in
// the language layout.
constexpr int PanelHeight = 259;
constexpr int LanguagePanelHeight = 215;
constexpr int LampBoxWidth = 128;
constexpr int LampBoxHeight = 45;
// Left margin of a lamp's caption, gap to its picture, right margin of the picture.
constexpr int LampCaptionMargins = 6 + 10 + 6;
// Inside GroupBox4.
constexpr int BitColumnLeft = 80;
// The check boxes are placed 18 wide, so a step of 20 leaves 2 between neighbours.
constexpr int BitColumnStep = 20;
constexpr int RowTop = 24;
constexpr int RowStep = 24;
constexpr int RowHeight = 20;

// Design font height: the layout grows with the font actually used.
constexpr double DesignFontHeight = 13.0;

// Passed to applyCaptions as an int, because the class declaration in the header cannot name a
// type local to this source file.
enum class CaptionSet { Design, English, Chinese };

// The literals include Chinese text, hence fromUtf8 rather than a Latin-1 conversion. Design
// leaves the switch and takes the final return, as would a value outside the enum.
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

// The cast picks the setter, since a group box has a title where the others have text. A null
// control or one of another type matches no branch and is left alone, so a failed findChild lookup
// does no harm.
void setCaption(QObject *control, const QString &text)
{
    if (auto *label = qobject_cast<QLabel *>(control))
        label->setText(text);
    else if (auto *button = qobject_cast<QPushButton *>(control))
        button->setText(text);
    else if (auto *box = qobject_cast<QGroupBox *>(control))
        box->setTitle(text);
}

} // namespace

// The order of the body matters. The font is set before the layout measures it, the controls exist
// before showTimeline places them, and the lamps exist before FormCreate paints them.
THardwareStatusForm::THardwareStatusForm(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("HardwareStatusForm"));
    setWindowTitle(QString::fromUtf8(WindowCaption[0]));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 9)); // the design font; ApplyLanguage may replace it
    buildControls();
    // Called directly because the toggled signal is connected after the toggle is constructed, so
    // a state it took on while being constructed has not reached this slot.
    showTimeline(StatusTimelineToggle->isChecked()); // lays the window out, with the timeline if it was left on
    // Paints the lamps grey for the first time. Their colour field is already Grey, but painted is
    // still false, so paintLamp does not skip them.
    FormCreate();
    InstallHelpKey(this);
}

// Creates the controls without positions, which come from layoutControls. Each gets a parent here,
// so Qt deletes it with the window. Most captions start empty and are filled by applyCaptions at
// the end, which needs the object names set here.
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
    // Fixes the order of bitBoxes: bytes 1 to 4, and within a byte bit 7 down to bit 0. The index
    // is (byte - 1) * 8 + (7 - bit), so byte 2 bit 5 is at 8 + 2 = 10. ShowStatus indexes
    // display.checks by it, and layoutControls and applyCaptions derive the row from it.
    for (int byteNumber = 1; byteNumber <= 4; ++byteNumber) {
        // Byte 1 gives Label6 and byte 4 gives Label9, the names the Captions table uses.
        QLabel *row = makeLabel(QStringLiteral("Label%1").arg(5 + byteNumber), QString(), GroupBox4);
        row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        rowLabels << row;
        for (int bit = 7; bit >= 0; --bit) {
            auto *box = new QCheckBox(GroupBox4);
            box->setObjectName(CheckBoxName(byteNumber, bit));
            // Kept on the box so that applyCaptions can put the bit number into the accessible
            // name without working it out from the index.
            box->setProperty("bit", bit);
            box->setFocusPolicy(Qt::ClickFocus); // no tab stop
            bitBoxes << box;
        }
        // The hexadecimal labels count from 0 while the bytes here count from 1, so byte 1 belongs
        // to Byte0Label.
        QLabel *hex = makeLabel(QStringLiteral("Byte%1Label").arg(byteNumber - 1), HexLabelText(0), GroupBox4);
        hex->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        hexLabels << hex;
    }

    PrinterStatusEdit = new QPlainTextEdit(GroupBox4);
    PrinterStatusEdit->setObjectName(QStringLiteral("PrinterStatusEdit"));
    PrinterStatusEdit->setReadOnly(true);
    // Keeps each status line on one line of the box; a long one scrolls sideways instead of
    // wrapping.
    PrinterStatusEdit->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto makeButton = [this](const QString &name, void (THardwareStatusForm::*handler)()) {
        auto *button = new QPushButton(GroupBox4);
        button->setObjectName(name);
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter pressed
        // elsewhere in the window could then trigger one of them.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, handler);
        return button;
    };
    StartButton = makeButton(QStringLiteral("StartButton"), &THardwareStatusForm::StartButtonClick);
    StopButton = makeButton(QStringLiteral("StopButton"), &THardwareStatusForm::StopButtonClick);
    ExitButton = makeButton(QStringLiteral("ExitButton"), &THardwareStatusForm::ExitButtonClick);
    // No poller runs yet. This is the same button state that ResetButtons restores after a run.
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

    // Takes the table by reference to an array, so the range-for knows its length and one lambda
    // serves both tables. Lamps are appended in table order, which applyCaptions relies on.
    auto makeLamps = [&](const auto &defs, QFrame *panel, QList<Lamp> &lamps) {
        for (const LampDef &def : defs) {
            auto *box = new QGroupBox(panel);
            box->setObjectName(QString::fromLatin1(def.box));
            QLabel *caption = makeLabel(QString::fromLatin1(def.captionControl), QString(), box);
            caption->setWordWrap(true);
            caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            QLabel *image = makeLabel(QString::fromLatin1(def.image), QString(), box);
            // The picture keeps this size at every scale. That is why scaleForFont and
            // layoutControls subtract LampSize after scaling the rest.
            image->setFixedSize(LampSize, LampSize);
            lamps << Lamp{box, caption, image, def.left, def.top};
        }
    };
    makeLamps(StateLampDefs, Panel3, stateLamps);
    makeLamps(FaultLampDefs, Panel2, faultLamps);
    // Has to follow makeLamps: before it, findChild would return null, and layoutControls uses
    // these pointers unchecked.
    for (const char *name : HiddenLampBoxes)
        hiddenBoxes << findChild<QGroupBox *>(QString::fromLatin1(name));

    // The three lamp pictures, held by hidden buttons as the window's palette of lamps.
    const std::pair<const char *, LampColour> pictures[] = {
        {"ErrorButton", LampColour::Red}, {"OKButton", LampColour::Green}, {"InitButton", LampColour::Grey}};
    // Hidden explicitly, because a child widget otherwise appears together with its window, here
    // stacked in the top left corner.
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
    // Reachable with the Tab key, while a mouse click does not move the focus to it.
    StatusTimelineToggle->setFocusPolicy(Qt::TabFocus);
    connect(StatusTimelineToggle, &QCheckBox::toggled, this, &THardwareStatusForm::showTimeline);

    // Design captions; ApplyLanguage() replaces them.
    applyCaptions(int(CaptionSet::Design));
}

// Changes texts but not positions. Since scaleForFont measures these texts, a caller that changes
// them on a window already laid out has to call layoutControls afterwards, as ApplyLanguage does.
void THardwareStatusForm::applyCaptions(int set)
{
    const auto captions = CaptionSet(set);
    for (const CaptionDef &def : Captions)
        setCaption(findChild<QObject *>(QString::fromLatin1(def.control)),
                   pick(captions, def.design, def.english, def.chinese));
    const auto lampCaption = [captions](const LampDef &def) {
        if (captions == CaptionSet::Design)
            return QString::fromUtf8(def.design);
        // The design caption comes from the table in this file, the two languages from
        // LampCaption, looked up by the picture's name.
        const BiText caption = LampCaption(QString::fromLatin1(def.image));
        return captions == CaptionSet::English ? caption.en : caption.cn;
    };
    for (int i = 0; i < stateLamps.size(); ++i)
        setLampCaption(stateLamps[i], lampCaption(StateLampDefs[i]));
    for (int i = 0; i < faultLamps.size(); ++i)
        setLampCaption(faultLamps[i], lampCaption(FaultLampDefs[i]));

    // Controls without a caption of their own are named for assistive technology.
    const bool chinese = captions == CaptionSet::Chinese;
    // Runs after the captions loop because it reads the row labels' new texts.
    for (QCheckBox *box : bitBoxes) {
        // Eight boxes to a row: index 10 gives row 1, so with the English captions that box is
        // named "Status Byte2 bit 5".
        const QString row = rowLabels[bitBoxes.indexOf(box) / 8]->text();
        const int bit = box->property("bit").toInt();
        box->setAccessibleName(chinese ? QStringLiteral("%1 第%2位").arg(row).arg(bit)
                                       : QStringLiteral("%1 bit %2").arg(row).arg(bit));
    }
    PrinterStatusEdit->setAccessibleName(chinese ? QStringLiteral("状态信息") : QStringLiteral("Status text"));
}

// The picture label has no text, so it takes the caption as its accessible name. paintLamp adds
// the colour as its description, and a screen reader can then tell both.
void THardwareStatusForm::setLampCaption(Lamp &lamp, const QString &text)
{
    lamp.caption->setText(text);
    lamp.image->setAccessibleName(text);
}

// Font and captions are set before layoutControls, which measures both to choose the scale. An
// unknown language returns before anything is changed, so a known one applied earlier stays in
// force.
void THardwareStatusForm::ApplyLanguage(const QString &language)
{
    CaptionSet set;
    if (language == QLatin1String("English"))
        set = CaptionSet::English;
    else if (language == QLatin1String("Chinese"))
        set = CaptionSet::Chinese;
    else
        return; // the design captions, font and layout stay
    // Kept for a timeline view made later: showTimeline passes it on when it creates the view.
    m_language = language;

    QFont languageFont;
    // When no font is supplied, the window keeps the one it has.
    if (FontForLanguage(language, &languageFont))
        setFont(languageFont);

    const int index = set == CaptionSet::English ? 1 : 2;
    setWindowTitle(QString::fromUtf8(WindowCaption[index]));
    applyCaptions(int(set));
    StatusTimelineToggle->ApplyLanguage(language);
    if (m_timelineView)
        m_timelineView->ApplyLanguage(language);

    // From here on layoutControls hides the three boxes in hiddenBoxes and uses the shorter
    // Language heights. Nothing in this file turns it off again.
    m_languageLayout = true;
    layoutControls();
}

// Finds the factor for all design sizes. It starts from the font's height, never below 1.0 (a
// height of 26 gives 26 / 13 = 2.0), then grows in steps of 0.05 while some caption does not fit.
double THardwareStatusForm::scaleForFont() const
{
    const QFontMetrics fm(font());
    double scale = std::max(1.0, fm.height() / DesignFontHeight);

    // Grow further until every caption fits where the design puts it: lamp
    // captions wrap into their box beside the picture, the rest stay on one line.
    auto fits = [&](double s) {
        // Mirrors the caption's geometry in layoutControls: box width less margins and picture,
        // box height less 4 above and below. At 1.5 that is 159 - LampSize by 56. Change both
        // places together, or the check measures room the caption does not get.
        const int captionWidth = int(std::lround((LampBoxWidth - LampCaptionMargins) * s)) - LampSize;
        const int captionHeight = int(std::lround((LampBoxHeight - 8) * s));
        for (const QList<Lamp> *lamps : {&stateLamps, &faultLamps}) {
            for (const Lamp &lamp : *lamps) {
                // The rectangle is made very tall so that height does not limit the wrapping. The
                // result is the size the text needs; a single word wider than the column makes it
                // wider than captionWidth and fails the test.
                const QRect need = fm.boundingRect(QRect(0, 0, captionWidth, 10000), Qt::TextWordWrap,
                                                   lamp.caption->text());
                if (need.width() > captionWidth || need.height() > captionHeight)
                    return false;
            }
        }
        for (const QLabel *row : rowLabels) {
            // Row labels are placed BitColumnLeft - 10 wide; testing against 12 keeps 2 design
            // pixels spare.
            if (fm.horizontalAdvance(row->text()) > (BitColumnLeft - 12) * s)
                return false;
        }
        // The shortcut ampersand is not drawn, so it is removed from a copy of the text before
        // measuring. The 16 pixels allow for the button's edges. A text 60 wide needs 76, which 64
        // * 1.15 does not hold but 64 * 1.20 does.
        for (const QPushButton *button : {StartButton, StopButton, ExitButton}) {
            if (fm.horizontalAdvance(button->text().remove(QLatin1Char('&'))) + 16 > 64 * s)
                return false;
        }
        return true;
    };
    // The search ends at about 2.0 even if a caption still does not fit, which bounds the loop. A
    // font that already gives 2.0 or more is used at its own scale without the check.
    while (scale < 2.0 && !fits(scale))
        scale += 0.05;
    return scale;
}

// Works from the design constants each time, not from current positions, so it can be repeated
// after a change of font, language or timeline rows. Parents are sized before children whose place
// depends on their size.
void THardwareStatusForm::layoutControls()
{
    m_scale = scaleForFont();
    const double s = m_scale;
    // Converts design pixels to real ones. LampSize, timelineHeight and grow are real pixels
    // already and must not pass through it again.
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
        // Already in real pixels, as is MinimumHeight.
        timelineHeight = m_timelineView->PreferredHeight();
        if (const QScreen *where = screen()) {
            // Height left on the screen after the window frame, the window without timeline and
            // the gap. With 1040 available, a frame of 30 and scale 1 in the language layout: 1040
            // - 30 - 401 - 5 = 604, so a preferred 700 is cut to 604.
            const int room = where->availableGeometry().height() - (frameGeometry().height() - height())
                             - px(adjusted ? LanguageClientHeight : ClientHeight) - px(5);
            // The minimum wins over the room, so on a very low screen the window may be taller
            // than the space available.
            timelineHeight = std::min(timelineHeight, std::max(m_timelineView->MinimumHeight(), room));
        }
    }
    // The 5 design pixels are the gap that goes with the timeline; without a timeline the window
    // keeps its plain height.
    const int grow = timeline ? timelineHeight + px(5) : 0;
    if (timeline)
        m_timelineRows = m_faults.Rows().size();

    // Fixes minimum and maximum size together, so the user cannot resize the window and it changes
    // size through this call.
    setFixedSize(px(ClientWidth), px(adjusted ? LanguageClientHeight : ClientHeight) + grow);
    place(GroupBox1, 8, 3, 557, adjusted ? LanguageGroupBox1Height : GroupBox1Height);
    // Added after place because grow is already scaled. The timeline lies inside GroupBox1 and
    // would be cut off without this.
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
    // Measured from Panel2's real size, so Panel2 has to be placed first. 26 up with a height of
    // 20 leaves 6 below, the same as on the right.
    StatusTimelineToggle->setGeometry(Panel2->width() - px(6) - toggleWidth, Panel2->height() - px(26),
                                      toggleWidth, px(20));
    // QRect::bottom() is the last row inside the rectangle, so the 1 moves to the first row below
    // GroupBox2.
    if (timeline)
        m_timelineView->setGeometry(px(8), GroupBox2->geometry().bottom() + 1 + px(2), px(541), timelineHeight);

    // The top strip: captions, bits, hexadecimal values, text box, buttons.
    const int bitsRight = BitColumnLeft + 7 * BitColumnStep + 18;
    place(Label11, BitColumnLeft, 6, 50, 16);
    // Right-aligned to end at bitsRight, 80 + 140 + 18 = 238, the right edge of the last column,
    // which holds bit 0.
    place(Label12, bitsRight - 50, 6, 50, 16);
    for (int row = 0; row < 4; ++row) {
        const int top = RowTop + row * RowStep;
        place(rowLabels[row], 8, top, BitColumnLeft - 10, RowHeight);
        // Column 0 holds bit 7, as the boxes were appended from the highest bit down.
        for (int column = 0; column < 8; ++column)
            place(bitBoxes[row * 8 + column], BitColumnLeft + column * BitColumnStep, top, 18, RowHeight);
        // Spans 246 to 280, just short of the text box at 286.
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
            // Read back after scaling and rounding, so that caption and picture fit the box's real
            // size.
            const int width = lamp.box->width();
            const int height = lamp.box->height();
            // A clear gap between caption and picture: text is drawn a little
            // wider on a scaled screen than its metrics promise.
            lamp.caption->setGeometry(px(6), px(4), width - LampSize - px(LampCaptionMargins), height - px(8));
            // Right margin of 6 design pixels, centred vertically; the picture moves with the box
            // but does not grow with it.
            lamp.image->move(width - LampSize - px(6), (height - LampSize) / 2);
        }
    }
    KeepWholeOnScreen(this); // grown below the screen's edge: moved up onto it
}

} // namespace veltar
