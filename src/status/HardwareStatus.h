#pragma once
// The printer status window: Start opens the port and starts a status poller,
// which fills the window once a second with the four status bytes (bit by
// bit, in hexadecimal, as lamps and as text). The faults seen since Start are
// recorded all along; the "Chart" toggle shows them as a timeline below the
// lamps (made when first shown). Minimizing hides this window and
// the main window behind one notification-area icon; a click on the icon, a
// printer fault or a communication failure brings them back.

#include "status/FaultTimeline.h"
#include "status/InquireStatusThread.h"
#include "status/StatusDecoding.h"

#include <QDialog>
#include <QPointer>
#include <memory>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace veltar {

class TFaultTimelineView;
class TViewToggle;

class THardwareStatusForm : public QDialog {
    Q_OBJECT

public:
    explicit THardwareStatusForm(QWidget *owner = nullptr);
    ~THardwareStatusForm() override;

    // Captions, font and layout for "English" or "Chinese"; another value
    // keeps the design captions and layout.
    void ApplyLanguage(const QString &language);

    // Shows the window modally until it closes. Unlike QDialog::exec(),
    // hiding the window into the notification area does not end it.
    int exec() override;

    // The faults recorded since the last Start.
    const FaultTimeline &Faults() const { return m_faults; }

    // The poller this window started last, while it exists.
    TInquireStatusThread *Poller() const { return m_poller; }

    // Display steps of the poller; UI thread.
    void ShowStatus(const StatusBytes &bytes, DecodingMemory &memory);
    // A reading the printer answered, for the record of faults (the displays
    // that open and close every run are not readings).
    void RecordReading(const StatusBytes &bytes);
    // The printer did not answer the query sent at askedTickMs (tickMs; -1: now).
    void ReportFailure(std::int64_t askedTickMs = -1);
    void ClearLamps();
    void ResetButtons();
    // Brings this window and the main window back from the notification area
    // (or to the front when they are shown) and removes the icon.
    void RestoreWindow();

public slots:
    void StartButtonClick();
    void StopButtonClick();
    void ExitButtonClick();

protected:
    // Every way of closing (Exit, the close box, the system menu) ends here.
    void done(int result) override;
    void changeEvent(QEvent *event) override;
    // Escape does not close this window: it has no Cancel button.
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Lamp {
        QGroupBox *box;
        QLabel *caption;
        QLabel *image;
        int left;
        int top;
        LampColour colour = LampColour::Grey; // what the picture shows once painted
        bool painted = false;
    };

    void FormCreate();
    void FormClose();
    void SysCommandMinimize();
    void WMBarIcon();
    void buildControls();
    void layoutControls();
    double scaleForFont() const;
    void applyCaptions(int captionSet);
    void setLampCaption(Lamp &lamp, const QString &text);
    void paintLamp(Lamp *lamp, LampColour colour);
    Lamp *findLamp(const QString &imageName);
    void showStatusText(const QString &text);
    QList<QWidget *> windowsToHide();
    void showTimeline(bool on);
    // Time of an event of the record: the wall clock at Start plus the
    // monotonic time since, so that a clock set during the run does not
    // scramble the record. Now, or the given tickMs.
    std::int64_t faultTime(std::int64_t atTickMs = -1) const;
    void refreshTimeline();

    QGroupBox *GroupBox1 = nullptr;
    QGroupBox *GroupBox4 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    QFrame *Panel3 = nullptr;
    QFrame *Panel2 = nullptr;
    QLabel *StaticText1 = nullptr;
    QLabel *StaticText2 = nullptr;
    QLabel *Label11 = nullptr;
    QLabel *Label12 = nullptr;
    QList<QLabel *> rowLabels;   // Label6..Label9
    QList<QCheckBox *> bitBoxes; // Byte10..Byte47, in the decoding's order
    QList<QLabel *> hexLabels;   // Byte0Label..Byte3Label
    QPlainTextEdit *PrinterStatusEdit = nullptr;
    QPushButton *StartButton = nullptr;
    QPushButton *StopButton = nullptr;
    QPushButton *ExitButton = nullptr;
    QList<Lamp> stateLamps; // in Panel3
    QList<Lamp> faultLamps; // in Panel2
    QList<QGroupBox *> hiddenBoxes; // GroupBox7, GroupBox9, GroupBox13
    TViewToggle *StatusTimelineToggle = nullptr;
    TFaultTimelineView *m_timelineView = nullptr; // made when first shown
    std::size_t m_timelineRows = 0; // rows the layout gave the timeline room for

    bool m_languageLayout = false; // the adjusted layout of a known language
    double m_scale = 1.0;
    QString m_statusText; // what PrinterStatusEdit shows
    QString m_language;
    FaultTimeline m_faults;
    std::int64_t m_faultsWallStartMs = 0;
    std::int64_t m_faultsTickStartMs = 0;
    bool m_closed = false;
    bool m_hidTheWindows = false; // this window put the program into the notification area
    std::shared_ptr<StatusRun> m_run;
    QPointer<TInquireStatusThread> m_poller;
};

// Opens the status window over owner with the captions of CurrentLanguage,
// runs it modally and releases it. The caller has refused already when no
// port or LPT is configured.
void ShowHardwareStatusWindow(QWidget *owner);

} // namespace veltar
