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
