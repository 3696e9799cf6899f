#pragma once
// The download worker: sends the chosen file with SendFileToPrinter (it opens
// and closes the port itself), posts the progress bar's position to the
// window after every block and runs the window's success or failure routine
// on the UI thread, waiting until it has returned.
//
// Closing: the window keeps no reference to the worker and never waits for
// it. A window that goes away during a transfer (the program quits; Exit is
// disabled) cancels the run: the worker stops before the next block, skips
// every display step, leaves the port closed and ends. When the program
// quits, the running workers get a short time to do so before the
// application object goes (WaitForDownloadWorkers, run on aboutToQuit).

#include "link/Clock.h"

#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

namespace veltar {

class TFirmwareUpdateForm;

// One transfer, shared by the window and its worker.
struct DownloadRun {
    QString path;
    // Set on the UI thread; display steps test it on the UI thread.
    std::atomic<bool> cancelled{false};
    // Stops the transfer before its next block.
    Waker waker;

    void cancel();
};

class TFirmwareUpdateThread : public QThread {
    Q_OBJECT

public:
    // Starts a worker for the run at once; it deletes itself when it ends.
    static TFirmwareUpdateThread *Start(TFirmwareUpdateForm *form, std::shared_ptr<DownloadRun> run);

protected:
    void run() override { Execute(); }

private:
    TFirmwareUpdateThread(TFirmwareUpdateForm *form, std::shared_ptr<DownloadRun> run);

    void Execute();
    // Runs a display step on the UI thread and waits for it; false when the
    // run was cancelled and the step did not run.
    template <typename Step>
    bool OnUi(Step step);
    // Hands a display step to the UI thread without waiting.
    template <typename Step>
    void PostToUi(Step step);

    TFirmwareUpdateForm *m_form; // dereferenced on the UI thread only, never after cancel
    std::shared_ptr<DownloadRun> m_run;
};

// UI thread: waits up to timeoutMs for workers still running (their runs are
// cancelled by then), letting their hand-offs to the UI thread return.
// True when none runs any more.
bool WaitForDownloadWorkers(int timeoutMs);

} // namespace veltar
