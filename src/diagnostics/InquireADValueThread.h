#pragma once
// The AD poller: asks the printer for its nine converter readings about once
// a second and hands each display step to the AD converter window on the UI
// thread, waiting until it has run.
//
// Stopping: Stop, Exit and closing the window cancel the run (ADRun::cancel):
// the read or pause in progress returns at once, display steps not yet run
// are skipped without touching the window, and the poller only releases the
// port and ends. The window never waits for the poller, and a new Start
// cancels the run before it, so two pollers never share the port.
//
// The port handle: Start opens the port on the UI thread (the handle stays in
// ComInfor/USBInfor) and gives the poller a copy. A failure report closes it
// through the record; at the normal end the poller clears the record on the
// UI thread and closes its copy. On cancel a serial descriptor is handed to
// the poller (the record forgets it), which closes it when it ends; a USB
// handle is closed by the window at once (the USB library never reuses handle
// numbers, so the poller's later calls simply fail).

#include "diagnostics/ADValues.h"
#include "link/Clock.h"

#include <QThread>
#include <atomic>
#include <memory>

namespace veltar {

class TADConverterForm;

// Set false by Start, true by Stop, Exit and close; read by the poller between cycles.
extern std::atomic<bool> StopInquireAD;

// One run of the poller, shared by the window and the poller.
struct ADRun {
    int kind = -1;               // PortCom or PortUsb
    std::atomic<int> handle{-1}; // the poller's copy of the port handle; -1 once closed
    std::atomic<bool> cancelled{false}; // set on the UI thread; display steps test it there
    Waker waker;                 // wakes the read or pause in progress
    ADReadings readings{};       // the poller's reply buffer, starting from ADValues

    // UI thread: stop the run at once. A serial handle goes to the poller,
    // which closes it; a USB handle stays in the record for the window to close.
    void cancel();
};

class TInquireADValueThread : public QThread {
    Q_OBJECT

public:
    // Starts a poller for the run at once; it deletes itself when it ends.
    static TInquireADValueThread *Start(TADConverterForm *form, std::shared_ptr<ADRun> run);

protected:
    void run() override { Execute(); }

private:
    TInquireADValueThread(TADConverterForm *form, std::shared_ptr<ADRun> run);

    void Execute();
    // Runs a display step on the UI thread and waits for it; false when the
    // run was cancelled and the step did not run.
    template <typename Step>
    bool OnUi(Step step);
    void ReleasePort();

    TADConverterForm *m_form; // dereferenced on the UI thread only, never after cancel
    std::shared_ptr<ADRun> m_run;
};

} // namespace veltar
