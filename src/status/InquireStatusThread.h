#pragma once
// The status poller: asks the printer for its four status bytes about once a
// second and hands every display step to the status window on the UI thread.
// It waits until a step has run, except for each cycle's reading, which it
// posts with a copy of the bytes: the steps run in the order they were handed
// over, and the decoding memory (m_memory) is touched only by them.
//
// Stopping: Stop and Exit set StopInquire, which the poller reads between
// cycles. Closing the window cancels the run instead (StatusRun::cancel):
// the read or pause in progress returns at once, display steps not yet run
// are skipped without touching the window, and the poller only releases the
// port and ends. The window never waits for the poller.
//
// Ownership of the port handle. Start opens the port on the UI thread (the
// handle is stored in ComInfor/USBInfor as usual) and gives the poller a copy
// in its StatusRun. From then on the record and the poller name the same
// handle, and exactly one side closes it:
//  - ReportFailure (UI thread, poller waiting) closes it through the record;
//    the poller then forgets its copy;
//  - at the normal end of a run the poller first clears the record on the UI
//    thread, then closes its copy;
//  - when the window closes during a run: a serial descriptor is handed to
//    the poller (the record is cleared) and the poller closes it when it
//    ends, because the kernel reuses a closed descriptor number at once and
//    the poller may still be reading it. A USB handle is closed by the window
//    at once: the USB library never reuses handle numbers, and its close
//    returns without waiting for the status call in progress, which gives
//    up; the poller's later calls on the number simply fail.

#include "clock/Clock.h"
#include "status/StatusDecoding.h"
#include "ui/PollerRun.h"

#include <QPointer>
#include <QThread>
#include <atomic>
#include <memory>

namespace veltar {

class THardwareStatusForm;

// Set false by Start, true by Stop, Exit and close; read by the poller between cycles.
extern std::atomic<bool> StopInquire;

// One run of the poller, shared by the window and the poller.
using StatusRun = PollerRun;

class TInquireStatusThread : public QThread {
    Q_OBJECT

public:
    // Starts a poller for the run at once; it deletes itself when it ends.
    static TInquireStatusThread *Start(THardwareStatusForm *form, std::shared_ptr<StatusRun> run);

protected:
    void run() override { Execute(); }

private:
    TInquireStatusThread(THardwareStatusForm *form, std::shared_ptr<StatusRun> run);

    void Execute();
    // Runs a display step on the UI thread and waits for it; false when the
    // run was cancelled and the step did not run.
    template <typename Step>
    bool OnUi(Step step) { return RunOnUiThread(m_run, step); }
    void ReportFailure();
    void ReleasePort();
    void EndOfRun();

    THardwareStatusForm *m_form; // dereferenced on the UI thread only, never after cancel
    std::shared_ptr<StatusRun> m_run;
    DecodingMemory m_memory;
    StatusBytes m_statusBytes{};
    std::int64_t m_askedTickMs = 0; // when the exchange under way began (tickMs)
};

} // namespace veltar
