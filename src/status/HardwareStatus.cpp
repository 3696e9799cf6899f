// The status window at work: it shows each reading's lamps and text, records
// faults for the timeline, reports a silent printer, starts and stops its
// poller, and hides in the tray when minimised. Its construction, captions
// and layout are in HardwareStatusLayout.cpp.

#include "status/HardwareStatus.h"

#include "clock/Clock.h"
#include "status/FaultTimelineView.h"
#include "status/Lamps.h"
#include "ui/Language.h"
#include "ui/Tray.h"
#include "ui/ViewToggle.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace veltar {

namespace {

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

THardwareStatusForm::~THardwareStatusForm()
{
    // Normally closed already; a window deleted without closing must not
    // leave its poller behind either.
    FormClose();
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
    RestoreWindow(); // out of the tray, for the box
    if (!ShowPollerFailure(this, StatusFailureText(), m_closed))
        return;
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
    EndPollerRun(m_run);

    StartButton->setEnabled(false);
    StopButton->setEnabled(true);
    ExitButton->setEnabled(false);

    if (!OpenPollerPort(this, StatusPortFailureText())) {
        ResetButtons();
        return;
    }

    StopInquire = false;
    m_faultsWallStartMs = wallClockMs();
    m_faultsTickStartMs = tickMs();
    m_faults.Start(m_faultsWallStartMs);
    refreshTimeline();
    m_run = NewPollerRun();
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
    ClosePollerWindow(m_closed, StopInquire, m_run);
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
