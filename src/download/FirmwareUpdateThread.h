#pragma once
// The download worker: sends the chosen file with SendFileToPrinter (it opens
// and closes the port itself), posts the progress bar's position to the
// window after every block and runs the window's success or failure routine
// on the UI thread, waiting until it has returned.
//
// Closing: the window keeps no reference to the worker and never waits for
// it. A window that goes away during a transfer (the program quits, also on
// SIGTERM or SIGHUP; Exit is disabled) cancels the run: the worker finishes
// the block under way, stops, skips every display step, leaves the port
// closed, writes on standard error how many bytes reached the printer and
// that the download is incomplete, and ends. When the program quits, the
// running workers get a short time to do so before the application object
// goes (WaitForDownloadWorkers, run on aboutToQuit); a block that the printer
// holds past that time is abandoned.

#include "clock/Clock.h"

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
    // Ends a block write that the printer holds (the program cannot wait longer).
    Waker abandonBlock;

    void cancel();
};

class TFirmwareUpdateThread : public QThread {
    Q_OBJECT

public:
    // Starts a worker for the run at once; it deletes itself when it ends.
    static TFirmwareUpdateThread *Start(TFirmwareUpdateForm *form, std::shared_ptr<DownloadRun> run);
    // Any thread: a block write in progress ends at once.
    void AbandonBlock() { m_run->abandonBlock.wake(); }

protected:
    void run() override { Execute(); }

private:
    TFirmwareUpdateThread(TFirmwareUpdateForm *form, std::shared_ptr<DownloadRun> run);

    void Execute();

    TFirmwareUpdateForm *m_form; // dereferenced on the UI thread only, never after cancel
    std::shared_ptr<DownloadRun> m_run;
};

// UI thread: waits up to timeoutMs for workers still running (their runs are
// cancelled by then), letting their hand-offs to the UI thread return; a
// worker still writing a block then has it abandoned and a little more time
// to report. True when none runs any more.
bool WaitForDownloadWorkers(int timeoutMs);

} // namespace veltar
