#pragma once
// The AD poller: asks the printer for its nine converter readings about once
// a second and hands each display step to the AD converter window on the UI
// thread, waiting until it has run.
//
// Stopping: Stop, Exit and closing the window cancel the run (PollerRun::cancel):
// the read or pause in progress returns at once, display steps not yet run
// are skipped without touching the window, and the poller only releases the
// port and ends. The window never waits for the poller, and a new Start
// cancels the run before it, so two pollers never share the port.
//
// Who closes the port handle, and when: see ui/PollerRun.h.

#include "diagnostics/ADValues.h"
#include "ui/PollerRun.h"

#include <QThread>
#include <atomic>
#include <memory>

namespace veltar {

class TADConverterForm;

// Set false by Start, true by Stop, Exit and close; read by the poller between cycles.
extern std::atomic<bool> StopInquireAD;

// One run of the poller, shared by the window and the poller.
using ADRun = PollerRun;

class TInquireADValueThread : public QThread {
    Q_OBJECT

public:
    // Starts a poller for the run at once, its readings starting from
    // `readings`; it deletes itself when it ends.
    static TInquireADValueThread *Start(TADConverterForm *form, std::shared_ptr<ADRun> run,
                                        const ADReadings &readings);

protected:
    void run() override { Execute(); }

private:
    TInquireADValueThread(TADConverterForm *form, std::shared_ptr<ADRun> run, const ADReadings &readings);

    void Execute();
    // Runs a display step on the UI thread and waits for it; false when the
    // run was cancelled and the step did not run.
    template <typename Step>
    bool OnUi(Step step) { return RunOnUiThread(m_run, step); }

    TADConverterForm *m_form; // dereferenced on the UI thread only, never after cancel
    std::shared_ptr<ADRun> m_run;
    ADReadings m_readings; // the reply buffer, starting from ADValues
};

} // namespace veltar
