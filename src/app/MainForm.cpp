/*
 * Assembles the main window from a toolbar, menus and a status bar, and routes their clicks to
 * other windows or to quick printer commands. The builders give widgets object names but no
 * captions; applyCaptions later finds them by those names, so the names must agree with
 * CaptionTable. Handlers that need a certain kind of port check it first and then call openWindow
 * with a fixed key. A language change saves the choice, then renews captions, fonts and the fixed
 * window size. Minimizing sends the window to the notification area unless a modal dialog is open.
 */
#include "app/MainForm.h"

#include "app/About.h"
#include "app/ClockPanel.h"
#include "app/DateTimeThread.h"
#include "ui/FileDialogs.h"
#include "ui/Help.h"
#include "ui/Icons.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "ui/Tray.h"
#include "commands/QuickCommandRunner.h"
#include "console/PrintTest.h"
#include "download/FirmwareUpdate.h"
#include "ports/PortSetting.h"
#include "link/PrinterLink.h"
#include "diagnostics/ADConverter.h"
#include "diagnostics/CheckMark.h"
#include "diagnostics/PrinterInformation.h"
#include "status/HardwareStatus.h"
#include "eeprom/PasswordGate.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QWindowStateChangeEvent>

namespace veltar {

// Set as the last step of the constructor and cleared by the destructor, so MainForm() returns
// null while the window is still being built.
TMainForm *TMainForm::s_instance = nullptr;

namespace {

// The captions of the main window in both languages. The Chinese Eeprom
// button reads "(&E)" after start and "(&N)" after the Chinese menu item.
struct CaptionRow {
    // The object name given in buildToolbar or buildMenus. A row whose name matches no widget is
    // passed over silently, so a renamed widget would simply stay without a caption.
    const char *name;
    // Both captions are UTF-8. An ampersand marks the shortcut letter.
    const char *english;
    const char *chinese;
};

const CaptionRow CaptionTable[] = {
    {"SpeedButton_PortSet", "&Port Setting", "端口设置(&P)"},
    {"SpeedButton_EepromSet", "&Eeprom Set", "Eeprom配置(&E)"},
    {"SpeedButton_FirmwareUpdate", "&Download", "下载(&D)"},
    {"SpeedButton_Monitot", "Status &Monitor", "状态监控(&M)"},
    {"SpeedButton_PrintTest", "Us&er Command", "用户指令(E)"},
    {"SpeedButton_CheckMark", "&Check Mark", "黑标校验(C)"},
    {"SpeedButton_Exit", "E&xit", "退出(&X)"},
    {"FileMenu", "&File", "文件(&F)"},
    {"StatusMonitorMenu", "P&rinter Status", "打印机状态(&R)"},
    {"TestMenu", "&Test", "调测(&T)"},
    {"PrinterSettingMenu", "&Setting", "设置(&S)"},
    {"LanguageMenu", "&Language", "语言(&L)"},
    {"HelpMenu", "&Help", "帮助(&H)"},
    {"AboutMenu", "About", "关于"},
    {"HelpChmMenu", "VELTARUtility Help", "VELTARUtility 帮助"},
    {"PortSettingMenu", "Open Port", "打开端口"},
    {"ExitMenu", "Exit", "退出"},
    {"PrinterStatusMenu", "Status Monitor", "状态监控"},
    {"ADConverterMenu", "AD Converter", "AD转换"},
    {"PrinterInformationMenu", "Printer Infor", "打印机信息"},
    {"PrintTestMenu", "User Command", "用户指令"},
    {"CheckMarkMenu", "Check Mark", "黑标校验"},
    {"PrinterResetMenu", "Reset Printer", "打印机复位"},
    {"PrinterClearMenu", "Clear Error", "打印机排错"},
    {"FeedPaperMenu", "Feed Paper", "走纸"},
    {"CutMenu", "Cut", "切纸"},
    {"BundlerMenu", "Bundler", "容纸器"},
    {"BundlerPresentMenu", "Present", "吐纸"},
    {"BundlerRetractMenu", "Retract", "回收"},
    {"FirmwareUpdateMenu", "Download", "下载"},
    {"EnglishMenu", "English", "英语"},
    {"ChineseMenu", "Simple Chinese", "简体中文"},
    {"EepromSetMenu", "Eeprom Set", "Eeprom配置"},
};

const char *const ChineseEepromButtonFromMenu = "Eeprom配置(&N)";

// The label part of the port panel: FormCreate shows it alone, switchLanguage adds PortDisplayName
// behind it.
QString portPrefix(bool english) { return english ? QStringLiteral("Port:") : QStringLiteral("端口:"); }
// Takes the caption from the clock's own function, so the text shown before the first tick is the
// same one the clock puts in front of the time.
QString timePrefix(bool english)
{
    return TDateTimeThread::ClockCaption(english ? QStringLiteral("English") : QStringLiteral("Chinese"));
}

// Seven buttons of 93 make 651; with the toolbar's margins of 2 on either side that is 655,
// exactly DesignClientWidth. Changing the width or the number of buttons therefore changes whether
// the window outgrows its design width.
constexpr int ToolButtonWidth = 93;
constexpr int ToolButtonHeight = 81;
constexpr int ToolIconSize = 40;
// Client width of the window on its original platform.
constexpr int DesignClientWidth = 655;
// Used twice: when the panel is built, and when fitWindowSize releases it from the fixed size the
// clock gave it.
constexpr int TimePanelMinimumWidth = 50;

// Turns the flag into the language name that FontForLanguage expects; whatever is not English gets
// the Chinese font.
QFont languageFont(bool english)
{
    QFont font;
    FontForLanguage(english ? QStringLiteral("English") : QStringLiteral("Chinese"), &font);
    return font;
}

} // namespace

// The order matters: the three builders create the widgets that FormCreate then captions, measures
// and hands to the clock. The window flags leave out a maximize button, since fitWindowSize fixes
// the size.
TMainForm::TMainForm(QWidget *parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                              | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("VELTARUtility"));

    // The language's font before any child measures its text: the
    // application's default font is then never looked up or loaded.
    CurrentLanguage = ReadLanguageFromIni();
    setFont(languageFont(IsEnglish()));

    buildToolbar();
    buildMenus();
    buildStatusBar();

    // F1 opens the help.
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, [this] { openWindow(QStringLiteral("Help")); });

    FormCreate();
    s_instance = this;
}

TMainForm::~TMainForm()
{
    // Guards against clearing the pointer when it refers to another window.
    if (s_instance == this)
        s_instance = nullptr;
    // The clock has no parent, so nothing else would free it. It goes first, while the panel it
    // writes to still exists.
    delete m_clock; // ends the clock thread; never deadlocks with its update
    m_clock = nullptr;
    RemoveTrayIcon();
}

TMainForm *TMainForm::MainForm() { return s_instance; }

// Brings the built widgets into the start language, which the constructor has already read into
// CurrentLanguage, and starts the clock last. Captions come before the look because
// applyLanguageLook ends by measuring the window, and the menu captions count in that.
void TMainForm::FormCreate()
{
    InstallQtTranslation(CurrentLanguage);
    const bool english = IsEnglish();
    applyCaptions(english ? Captions::English : Captions::ChineseAtStart);
    applyLanguageLook(english);
    m_portPanel->setText(portPrefix(english));
    m_timePanel->setText(timePrefix(english));

    ResetPortConfiguration();

    m_clock = new TDateTimeThread(m_timePanel);
    m_clock->start();
}

// Needs the central widget and its layout in place already, as the button is created in the one
// and appended to the other. The caption stays empty until applyCaptions runs.
QToolButton *TMainForm::addToolButton(const char *name, const char *glyph, void (TMainForm::*handler)())
{
    auto *button = new QToolButton(centralWidget());
    button->setObjectName(QString::fromLatin1(name));
    // A fixed size keeps the toolbar's width the same in both languages, however long the caption
    // is.
    button->setFixedSize(ToolButtonWidth, ToolButtonHeight);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setIcon(ToolbarIcon(QString::fromLatin1(glyph)));
    button->setIconSize(QSize(ToolIconSize, ToolIconSize));
    // A click leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    centralWidget()->layout()->addWidget(button);
    connect(button, &QToolButton::clicked, this, handler);
    return button;
}

void TMainForm::buildToolbar()
{
    // The cool bar: one band with the seven buttons.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("CoolBar1"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    // Must come before the first addToolButton call, which reaches the bar through
    // centralWidget().
    setCentralWidget(bar);

    addToolButton("SpeedButton_PortSet", "port", &TMainForm::SpeedButton_PortSetClick);
    addToolButton("SpeedButton_Monitot", "monitor", &TMainForm::SpeedButton_MonitotClick);
    addToolButton("SpeedButton_PrintTest", "console", &TMainForm::SpeedButton_PrintTestClick);
    addToolButton("SpeedButton_CheckMark", "checkmark", &TMainForm::SpeedButton_CheckMarkClick);
    addToolButton("SpeedButton_FirmwareUpdate", "download", &TMainForm::SpeedButton_FirmwareUpdateClick);
    addToolButton("SpeedButton_EepromSet", "eeprom", &TMainForm::SpeedButton_EepromSetClick);
    addToolButton("SpeedButton_Exit", "exit", &TMainForm::SpeedButton_ExitClick);
    // Takes up the width that is left over, so the buttons stay together at the left when the
    // window is wider than they are.
    layout->addStretch(1);
}

// Creates the item without text, under the name that applyCaptions looks for. Without a handler
// the item is left unconnected.
QAction *TMainForm::addAction(QMenu *menu, const char *name, void (TMainForm::*handler)())
{
    auto *action = menu->addAction(QString());
    action->setObjectName(QString::fromLatin1(name));
    if (handler)
        connect(action, &QAction::triggered, this, handler);
    return action;
}

void TMainForm::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    // The owner decides where the menu appears: FileMenu, owned by the bar, becomes a top-level
    // menu, while BundlerMenu, owned by the Test menu, becomes its submenu. The owner also has to
    // be the parent, because adding a menu does not transfer ownership and findChild sees only the
    // window's children.
    auto addMenu = [this](QWidget *owner, const char *name) {
        auto *menu = new QMenu(owner);
        menu->setObjectName(QString::fromLatin1(name));
        if (auto *parentMenu = qobject_cast<QMenu *>(owner))
            parentMenu->addMenu(menu);
        else
            menuBar()->addMenu(menu);
        return menu;
    };

    QMenu *file = addMenu(bar, "FileMenu");
    addAction(file, "PortSettingMenu", &TMainForm::SpeedButton_PortSetClick);
    addAction(file, "ExitMenu", &TMainForm::ExitMenuClick);

    QMenu *status = addMenu(bar, "StatusMonitorMenu");
    addAction(status, "PrinterStatusMenu", &TMainForm::SpeedButton_MonitotClick);
    addAction(status, "ADConverterMenu", &TMainForm::ADConverterMenuClick);
    status->addSeparator();
    addAction(status, "PrinterInformationMenu", &TMainForm::PrinterInformationMenuClick);

    QMenu *test = addMenu(bar, "TestMenu");
    addAction(test, "PrinterResetMenu", &TMainForm::PrinterResetMenuClick);
    addAction(test, "PrinterClearMenu", &TMainForm::PrinterClearMenuClick);
    test->addSeparator();
    addAction(test, "FeedPaperMenu", &TMainForm::FeedPaperMenuClick);
    addAction(test, "CutMenu", &TMainForm::CutMenuClick);
    test->addSeparator();
    QMenu *bundler = addMenu(test, "BundlerMenu");
    addAction(bundler, "BundlerPresentMenu", &TMainForm::BundlerPresentMenuClick);
    addAction(bundler, "BundlerRetractMenu", &TMainForm::BundlerRetractMenuClick);
    test->addSeparator();
    addAction(test, "PrintTestMenu", &TMainForm::SpeedButton_PrintTestClick);
    addAction(test, "CheckMarkMenu", &TMainForm::SpeedButton_CheckMarkClick);

    QMenu *setting = addMenu(bar, "PrinterSettingMenu");
    addAction(setting, "FirmwareUpdateMenu", &TMainForm::SpeedButton_FirmwareUpdateClick);
    addAction(setting, "EepromSetMenu", &TMainForm::SpeedButton_EepromSetClick);

    QMenu *language = addMenu(bar, "LanguageMenu");
    QAction *englishItem = addAction(language, "EnglishMenu", &TMainForm::EnglishMenuClick);
    // Qt toggles a checkable item before its handler runs: choosing English while it is already
    // checked clears the mark. switchLanguage therefore sets both marks again, on success and on
    // failure.
    englishItem->setCheckable(true);
    QAction *chineseItem = addAction(language, "ChineseMenu", &TMainForm::ChineseMenuClick);
    chineseItem->setCheckable(true);
    // Chinese is chosen through Printer.ini only.
    chineseItem->setVisible(false);

    QMenu *help = addMenu(bar, "HelpMenu");
    addAction(help, "HelpChmMenu", &TMainForm::HelpChmMenuClick);
    addAction(help, "AboutMenu", &TMainForm::AboutMenuClick);
}

void TMainForm::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("PortInforStatus"));
    // The window has a fixed size, so a grip would have nothing to resize.
    bar->setSizeGripEnabled(false);

    m_portPanel = new QLabel(bar);
    m_portPanel->setObjectName(QStringLiteral("PortPanel"));
    m_portPanel->setFixedWidth(300);
    // Permanent widgets are not covered by the status bar's temporary messages.
    bar->addPermanentWidget(m_portPanel);

    auto *emptyPanel = new QLabel(bar);
    emptyPanel->setObjectName(QStringLiteral("EmptyPanel"));
    emptyPanel->setFixedWidth(0);
    bar->addPermanentWidget(emptyPanel);

    m_timePanel = new TClockPanel(bar);
    m_timePanel->setObjectName(QStringLiteral("TimePanel"));
    m_timePanel->setMinimumWidth(TimePanelMinimumWidth);
    // The clock repaints its panel every second: a panel that fills its own
    // background spares the status bar and the window behind it that paint.
    m_timePanel->setAutoFillBackground(true);
    // The stretch of 1 gives this panel the width that the fixed panels leave.
    bar->addPermanentWidget(m_timePanel, 1);
}

// Looks up each row of the table by object name and sets its text according to the kind of widget
// found. It can run any number of times, since it only replaces texts.
void TMainForm::applyCaptions(Captions captions)
{
    for (const CaptionRow &row : CaptionTable) {
        // Both Chinese variants use the same column; they differ only in the one button handled
        // below.
        QString text = QString::fromUtf8(captions == Captions::English ? row.english : row.chinese);
        const QString name = QString::fromLatin1(row.name);
        if (captions == Captions::ChineseFromMenu && name == QLatin1String("SpeedButton_EepromSet"))
            text = QString::fromUtf8(ChineseEepromButtonFromMenu);
        if (auto *button = findChild<QToolButton *>(name))
            button->setText(text);
        else if (auto *menu = findChild<QMenu *>(name))
            menu->setTitle(text);
        else if (auto *action = findChild<QAction *>(name))
            action->setText(text);
    }
}

// Applies everything about a language that is not text: fonts, check marks and size. The size
// comes last because it depends on the fonts, so callers set the captions before calling this.
void TMainForm::applyLanguageLook(bool english)
{
    const QFont font = languageFont(english);
    setFont(font);
    // Menus are windows of their own and do not inherit the window's font.
    for (QMenu *menu : findChildren<QMenu *>())
        menu->setFont(font);
    // Remembers the language actually on screen. After a failed save it differs from
    // CurrentLanguage, and switchLanguage uses it to put the check marks back.
    m_englishLook = english;
    showLanguageChecks(english);
    fitWindowSize();
}

// Sets both marks from one flag, so exactly one of the two items is checked. setChecked does not
// emit triggered, so no language switch starts from here.
void TMainForm::showLanguageChecks(bool english)
{
    if (auto *item = findChild<QAction *>(QStringLiteral("EnglishMenu")))
        item->setChecked(english);
    if (auto *item = findChild<QAction *>(QStringLiteral("ChineseMenu")))
        item->setChecked(!english);
}

// Measures the window afresh and fixes it at the result. Runs after every change of look and once
// more at the first show. The limits set by earlier calls have to be lifted before measuring, and
// the new ones come last.
void TMainForm::fitWindowSize()
{
    // Fixed size: the design width, or more when the seven buttons need it;
    // the height of menu bar, toolbar and status bar with the fonts in use.
    ensurePolished(); // the style's sizes of every child count
    // The clock holds its panel at its size between layouts (TDateTimeThread).
    m_timePanel->setMinimumSize(TimePanelMinimumWidth, 0);
    // Without this release the panel would go into the measurement with the width it had under the
    // old font and caption. The clock fixes it again at its next tick.
    m_timePanel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Lifts the window's own fixed size from the previous call, which would otherwise still bind
    // it while the layout is activated.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (layout())
        layout()->activate();
    const QSize hint = sizeHint().expandedTo(minimumSizeHint());
    // Only the width has a lower bound: a hint of 640 by 150 gives 655 by 150, a hint of 700 by
    // 150 stays as it is.
    setFixedSize(qMax(hint.width(), DesignClientWidth), hint.height());
}

// Replaces the whole text, so the caller has to include the prefix. The next language switch
// rebuilds the panel from PortDisplayName.
void TMainForm::SetPortPanel(const QString &text) { m_portPanel->setText(text); }

// Saves the language first and changes the window only if that worked. The clock takes its caption
// from Printer.ini on every tick, so a window changed without the file would show two languages at
// once.
void TMainForm::switchLanguage(const QString &language)
{
    CurrentLanguage = language;
    if (!WriteLanguageToIni(language)) {
        // The language has changed already; the captions, and the check mark
        // that the menu item has just toggled, stay as they were.
        const QString text = QStringLiteral("Unable to write to ") + IniFilePath();
        // The message is passed for both languages, as it has no translation.
        OutputError(text, text, this);
        showLanguageChecks(m_englishLook);
        return;
    }
    InstallQtTranslation(language);
    const bool english = language == QLatin1String("English");
    applyCaptions(english ? Captions::English : Captions::ChineseFromMenu);
    applyLanguageLook(english);
    // Unlike at start, a port may be configured by now, so its name is added behind the new
    // prefix.
    m_portPanel->setText(portPrefix(english) + PortDisplayName);
    // Shows the caption alone until the next tick adds the time.
    m_timePanel->setText(timePrefix(english));
}

void TMainForm::EnglishMenuClick() { switchLanguage(QStringLiteral("English")); }

void TMainForm::ChineseMenuClick() { switchLanguage(QStringLiteral("Chinese")); }

// Returns true when the action must stop, after telling the user why; callers return at once on
// true.
bool TMainForm::refuseWithoutPort()
{
    if (PortKind != PortNone)
        return false;
    const BiText text = NoPortText();
    OutputError(text.en, text.cn, this);
    return true;
}

// The counterpart for functions that do not work over LPT: true means refused, with the warning
// already shown.
bool TMainForm::refuseLpt()
{
    if (PortKind != PortLpt)
        return false;
    const BiText text = LptNotSupportedText();
    OutputWarning(text.en, text.cn, this);
    return true;
}

void TMainForm::SpeedButton_PortSetClick() { openWindow(QStringLiteral("PortSetting")); }

void TMainForm::SpeedButton_MonitotClick()
{
    // The check for a missing port comes first, and the || stops there, so the user sees one
    // message at most.
    if (refuseWithoutPort() || refuseLpt())
        return;
    openWindow(QStringLiteral("StatusMonitor"));
}

void TMainForm::ADConverterMenuClick()
{
    if (refuseWithoutPort() || refuseLpt())
        return;
    openWindow(QStringLiteral("ADConverter"));
}

void TMainForm::PrinterInformationMenuClick()
{
    if (refuseWithoutPort() || refuseLpt())
        return;
    openWindow(QStringLiteral("PrinterInformation"));
}

void TMainForm::SpeedButton_PrintTestClick()
{
    // Only a missing port is refused here; LPT is allowed, as it is for the firmware download.
    if (refuseWithoutPort())
        return;
    openWindow(QStringLiteral("UserCommand"));
}

void TMainForm::SpeedButton_CheckMarkClick()
{
    // LPT is refused first here, with its own text.
    if (PortKind == PortLpt) {
        OutputWarning(QStringLiteral("Sorry! This function doesn't support LPT port!"),
                      QStringLiteral("并口模式不支持此功能！"), this);
        return;
    }
    // PortKind holds one value at a time, so the order of the two checks does not change which
    // ports are refused.
    if (refuseWithoutPort())
        return;
    openWindow(QStringLiteral("CheckMark"));
}

void TMainForm::SpeedButton_FirmwareUpdateClick()
{
    if (refuseWithoutPort())
        return;
    openWindow(QStringLiteral("Download"));
}

void TMainForm::SpeedButton_EepromSetClick()
{
    if (refuseWithoutPort() || refuseLpt())
        return;
    // This key leads to the password form in openWindow, not straight to the settings.
    openWindow(QStringLiteral("EepromSet"));
}

void TMainForm::AboutMenuClick() { openWindow(QStringLiteral("About")); }

void TMainForm::HelpChmMenuClick() { openWindow(QStringLiteral("Help")); }

// Closing this window alone would not end the program while another window is open, so the event
// loop is told to quit as well.
void TMainForm::ExitMenuClick()
{
    close();
    QCoreApplication::quit();
}

void TMainForm::SpeedButton_ExitClick() { ExitMenuClick(); }

// The names here must be spelled as in the table of runQuickCommand, where an unknown one does
// nothing. These six handlers do not look at PortKind.
void TMainForm::PrinterResetMenuClick() { runQuickCommand(QStringLiteral("PrinterReset")); }
void TMainForm::PrinterClearMenuClick() { runQuickCommand(QStringLiteral("PrinterClear")); }
void TMainForm::FeedPaperMenuClick() { runQuickCommand(QStringLiteral("FeedPaper")); }
void TMainForm::CutMenuClick() { runQuickCommand(QStringLiteral("Cut")); }
void TMainForm::BundlerPresentMenuClick() { runQuickCommand(QStringLiteral("BundlerPresent")); }
void TMainForm::BundlerRetractMenuClick() { runQuickCommand(QStringLiteral("BundlerRetract")); }

// Opens a window by its key, with this window as owner. The keys are internal names and
// independent of the language; an unknown one is ignored. The port checks sit in the click
// handlers, so a direct call passes them by.
void TMainForm::openWindow(const QString &name)
{
    if (name == QLatin1String("PortSetting"))
        ShowPortSettingDialog(this);
    else if (name == QLatin1String("StatusMonitor"))
        ShowHardwareStatusWindow(this);
    else if (name == QLatin1String("UserCommand"))
        ShowPrintTestWindow(this);
    else if (name == QLatin1String("EepromSet"))
        ShowPasswordForm(this);
    else if (name == QLatin1String("Download"))
        ShowFirmwareUpdateWindow(this);
    else if (name == QLatin1String("ADConverter"))
        ShowADConverterWindow(this);
    else if (name == QLatin1String("PrinterInformation"))
        ShowPrinterInformationWindow(this);
    else if (name == QLatin1String("CheckMark"))
        ShowCheckmarkWindow(this);
    else if (name == QLatin1String("About"))
        ShowAboutBox(this);
    else if (name == QLatin1String("Help"))
        ShowHelp(this, false);
}

void TMainForm::runQuickCommand(const QString &name)
{
    // Built at the first call and kept for the rest of the run.
    static const QHash<QString, QuickCommand> commands = {
        {QStringLiteral("PrinterReset"), QuickCommand::Reset},
        {QStringLiteral("PrinterClear"), QuickCommand::ClearError},
        {QStringLiteral("FeedPaper"), QuickCommand::FeedPaper},
        {QStringLiteral("Cut"), QuickCommand::Cut},
        {QStringLiteral("BundlerPresent"), QuickCommand::BundlerPresent},
        {QStringLiteral("BundlerRetract"), QuickCommand::BundlerRetract},
    };
    const auto it = commands.constFind(name);
    if (it != commands.constEnd())
        RunQuickCommand(*it, this);
}

// Does its work at the first show only. Later shows, such as the return from the notification
// area, leave the window where the user put it.
void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_placed)
        return;
    m_placed = true;
    // The icon is given once the window is on its way to the screen: setting
    // it on a shown window draws it at four sizes for the window manager,
    // which would otherwise hold the window back.
    QTimer::singleShot(0, this, [this] { setWindowIcon(ProgramIcon()); });
    // The status bar takes its final height only when first shown.
    fitWindowSize();
    if (QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window in the area left free by panels and docks. In an area of 1920 by 1040
        // at the origin the centre is (959, 519), so a window of 655 by 150 moves to (632, 444).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TMainForm::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Only a change into the minimized state matters; other events have been dealt with by the
    // base class.
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    const auto *change = static_cast<QWindowStateChangeEvent *>(event);
    // The window was minimized before, so some other part of its state changed and the hiding has
    // already been arranged.
    if (change->oldState() & Qt::WindowMinimized)
        return;
    // With a modal dialog open, the window manager minimised this window
    // together with the dialog (openbox iconifies a dialog's whole group).
    // A dialog without a minimise box is shown again at once
    // (KeepDialogsWithoutMinimiseBoxShown), and this window with it, rather
    // than going to the notification area. The status window, which has
    // the box, takes both windows there itself.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != this) {
        if (!(modal->windowFlags() & Qt::WindowMinimizeButtonHint))
            QTimer::singleShot(0, this, [this] {
                // Checked again because the timer fires later, when the window may have been
                // restored already.
                if (isMinimized())
                    setWindowState(windowState() & ~Qt::WindowMinimized);
            });
        return;
    }
    // Hide behind the notification icon once the minimize has been processed.
    QTimer::singleShot(0, this, [this] {
        // The same applies here: by now the window may have been restored or hidden by other code,
        // and then it must not go to the notification area.
        if (isMinimized() && isVisible())
            hideToTray();
    });
}

void TMainForm::hideToTray()
{
    // The function passed along reverses the hiding: it removes the icon first and then shows the
    // window again.
    HideToTray({this}, [this] {
        RemoveTrayIcon();
        ShowFromTray({this});
    });
}

// Leaves a window in the notification area or otherwise hidden alone, since showing it here would
// bypass the restore step of hideToTray.
void TMainForm::BringToFront()
{
    if (InTray || !isVisible())
        return;
    // Raising does not restore a minimized window, so that has to happen first.
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_MainForm.cpp"
