#pragma once
// One run of a background poller that holds the printer's port (the status
// and AD pollers), shared by its window (UI thread) and the poller thread.
//
// The window opens the port on the UI thread (the handle stays in
// ComInfor/USBInfor) and gives the poller a copy in `handle`. Exactly one side
// closes it:
//  - a failure report on the UI thread closes it through the record; the
//    poller then forgets its copy;
//  - at the normal end the poller clears the record on the UI thread, then
//    closes its copy (ReleasePollerPort);
//  - on cancel a serial descriptor is handed to the poller (the record forgets
//    it), because the kernel reuses a closed descriptor number at once and the
//    poller may still be reading it; a USB handle stays in the record for the
//    window to close at once (the USB library never reuses handle numbers, so
//    the poller's later calls on it simply fail).

#include "clock/Clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <memory>

namespace veltar {

struct PollerRun {
    int kind = -1;               // PortCom or PortUsb
    std::atomic<int> handle{-1}; // the poller's copy of the port handle; -1 once closed
    // Set on the UI thread when the window stops the run; display steps test it there.
    std::atomic<bool> cancelled{false};
    // Wakes the read or pause in progress.
    Waker waker;

    // UI thread: stop the run at once (see above for who closes the port).
    void cancel();
};

// Poller thread: runs step on the UI thread and waits for it; false when the
// run was cancelled and the step did not run. The hand-off targets the
// application object, which outlives every window; the window is reached only
// while the run is still live when the step comes up on the UI thread.
template <typename Step>
bool RunOnUiThread(const std::shared_ptr<PollerRun> &run, Step step)
{
    if (run->cancelled)
        return false;
    bool ran = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            if (run->cancelled)
                return;
            step();
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

// Poller thread, at the end of a run: the record forgets the handle (on the UI
// thread, where it is read), then the poller's copy is closed. Nothing when
// the copy is closed already.
void ReleasePollerPort(const std::shared_ptr<PollerRun> &run);

} // namespace veltar
