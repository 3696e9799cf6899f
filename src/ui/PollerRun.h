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
#include "ui/UiHandOff.h"

#include <atomic>
#include <memory>

class QWidget;

namespace veltar {

struct BiText;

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

// UI thread, as a run starts: opens the port of the configuration; false
// after showing `failure` with the diagnosis of the cause in a box over window.
bool OpenPollerPort(QWidget *window, const BiText &failure);

// UI thread, once the window has opened the port: a run on the port's kind,
// with a copy of its handle.
std::shared_ptr<PollerRun> NewPollerRun();

// UI thread: ends the window's run, when it has one: the run is cancelled
// (the poller releases its port and ends by itself) and forgotten. True when
// there was one.
bool EndPollerRun(std::shared_ptr<PollerRun> &run);

// UI thread, as a poller's window closes: the window is marked `closed`,
// `stop` is raised, the run ended (EndPollerRun) and the port the record
// still holds closed (USB; a serial descriptor went to the poller).
void ClosePollerWindow(bool &closed, std::atomic<bool> &stop, std::shared_ptr<PollerRun> &run);

// UI thread, when the poller reports a failure (and waits): the port is
// closed through the record and `failure` shown in a box over window. False
// when the window was closed while the box was shown (`closed` is then
// set): nothing more may touch it.
bool ShowPollerFailure(QWidget *window, const BiText &failure, const bool &closed);

// Poller thread, at the end of a run: the record forgets the handle (on the UI
// thread, where it is read), then the poller's copy is closed. Nothing when
// the copy is closed already.
void ReleasePollerPort(const std::shared_ptr<PollerRun> &run);

} // namespace veltar
