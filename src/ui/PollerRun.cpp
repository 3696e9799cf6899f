#include "ui/PollerRun.h"

#include "link/PrinterLink.h"

namespace veltar {

namespace {

int &RecordHandleOf(int kind) { return kind == PortUsb ? USBInfor.Handle : ComInfor.Handle; }

} // namespace

void PollerRun::cancel()
{
    if (cancelled.exchange(true))
        return;
    waker.wake();
    if (kind != PortCom)
        return; // USB: the window closes the device through the record
    int &record = RecordHandleOf(kind);
    if (record != -1 && record == handle.load())
        record = -1;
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

void ClosePollerWindow(std::atomic<bool> &stop, std::shared_ptr<PollerRun> &run)
{
    stop = true;
    EndPollerRun(run);
    ClosePrinterPort();
}

void ReleasePollerPort(const std::shared_ptr<PollerRun> &run)
{
    const int handle = run->handle;
    if (handle == -1)
        return;
    const int kind = run->kind;
    RunOnUiThread(run, [kind, handle] {
        int &record = RecordHandleOf(kind);
        if (record == handle)
            record = -1;
    });
    run->handle = -1;
    CloseHandleOfKind(kind, handle);
}

} // namespace veltar
