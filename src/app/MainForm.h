#pragma once
// The main window: toolbar, menu, status bar with the port and the clock, the
// language switch and the minimize-to-notification-area behaviour. Every other
// window is opened from here through openWindow() after the port checks, and
// the quick commands of the Test menu go through runQuickCommand().

#include <QMainWindow>

class QAction;
class QLabel;
class QMenu;
class QToolButton;

namespace veltar {

class TDateTimeThread;

class TMainForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // The main window while it exists, otherwise nullptr.
    static TMainForm *MainForm();

    // Text of status bar panel 0 (the port).
    void SetPortPanel(const QString &text);

    // Brings the window to the front (a second start asks for this). Nothing
    // visible happens while it is hidden in the notification area.
    void BringToFront();

public slots:
    void SpeedButton_PortSetClick();
    void SpeedButton_MonitotClick();
    void ADConverterMenuClick();
    void PrinterInformationMenuClick();
    void SpeedButton_PrintTestClick();
    void SpeedButton_CheckMarkClick();
    void SpeedButton_FirmwareUpdateClick();
    void SpeedButton_EepromSetClick();
    void AboutMenuClick();
    void HelpChmMenuClick();
    void ExitMenuClick();
    void SpeedButton_ExitClick();
    void EnglishMenuClick();
    void ChineseMenuClick();
    void PrinterResetMenuClick();
    void PrinterClearMenuClick();
    void FeedPaperMenuClick();
    void CutMenuClick();
    void BundlerPresentMenuClick();
    void BundlerRetractMenuClick();

protected:
    // Opens the named window ("PortSetting", "StatusMonitor", "ADConverter",
    // "PrinterInformation", "UserCommand", "CheckMark", "Download",
    // "EepromSet", "About", "Help") once the port checks have passed.
    virtual void openWindow(const QString &name);
    // Runs the named quick command ("PrinterReset", "PrinterClear",
    // "FeedPaper", "Cut", "BundlerPresent", "BundlerRetract").
    virtual void runQuickCommand(const QString &name);

    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    enum class Captions { English, ChineseAtStart, ChineseFromMenu };

    void FormCreate();
    void buildToolbar();
    void buildMenus();
    void buildStatusBar();
    void applyCaptions(Captions captions);
    void applyLanguageLook(bool english);
    void showLanguageChecks(bool english);
    void fitWindowSize();
    void switchLanguage(const QString &language);
    void hideToTray();

    bool refuseWithoutPort();
    bool refuseLpt();

    QToolButton *addToolButton(const char *name, const char *glyph, void (TMainForm::*handler)());
    QAction *addAction(QMenu *menu, const char *name, void (TMainForm::*handler)());

    QLabel *m_portPanel = nullptr;
    QLabel *m_timePanel = nullptr;
    TDateTimeThread *m_clock = nullptr;
    bool m_placed = false; // sized and centred at the first show
    bool m_englishLook = false; // the language the captions show

    static TMainForm *s_instance;
};

} // namespace veltar
