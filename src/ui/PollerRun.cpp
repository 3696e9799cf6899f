/*
 * Keeps the port handle in two places in step: the record in ComInfor or USBInfor, and the copy a
 * poller holds in its run. A run starts with both equal. cancel() and ReleasePollerPort() clear
 * the record only while it still equals that copy, so a port opened since under another number
 * stays recorded.
 */
#include "ui/PollerRun.h"

#include "link/PrinterLink.h"
#include "ports/PortDiagnosis.h"
#include "ui/Messages.h"

namespace veltar {

namespace {

int &RecordHandleOf(int kind) { return kind == PortUsb ? USBInfor.Handle : ComInfor.Handle; }

} // namespace

void PollerRun::cancel()
{
    // Only the first call goes on: a repeat could clear a record that a newer run has filled with
    // the same number.
    if (cancelled.exchange(true))
        return;
    waker.wake();
    if (kind != PortCom)
        return; // USB: the window closes the device through the record
    int &record = RecordHandleOf(kind);
    if (record != -1 && record == handle.load())
        record = -1;
}

bool OpenPollerPort(QWidget *window, const BiText &failure)
{
    if (OpenPrinterPort())
        return true;
    OutputError(failure.en, failure.cn, DiagnosisText(CurrentPortFacts()), window);
    return false;
}

std::shared_ptr<PollerRun> NewPollerRun()
{
    auto run = std::make_shared<PollerRun>();
    run->kind = PortKind;
    run->handle = RecordHandleOf(run->kind);
    return run;
}

bool EndPollerRun(std::shared_ptr<PollerRun> &run)
{
    if (!run)
        return false;
    run->cancel();
    run.reset();
    return true;
}

void ClosePollerWindow(bool &closed, std::atomic<bool> &stop, std::shared_ptr<PollerRun> &run)
{
    closed = true;
    stop = true;
    EndPollerRun(run);
    ClosePrinterPort();
}

bool ShowPollerFailure(QWidget *window, const BiText &failure, const bool &closed)
{
    ClosePrinterPort();
    OutputError(failure.en, failure.cn, window);
    return !closed;
}

void ReleasePollerPort(const std::shared_ptr<PollerRun> &run)
{
    const int handle = run->handle;
    if (handle == -1)
        return;
    const int kind = run->kind;
    // Waits for the UI thread, so that the record drops the number before the close frees it for
    // reuse.
    RunOnUiThread(run, [kind, handle] {
        int &record = RecordHandleOf(kind);
        if (record == handle)
            record = -1;
    });
    run->handle = -1;
    CloseHandleOfKind(kind, handle);
}

} // namespace veltar
