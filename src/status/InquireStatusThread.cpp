#include "status/InquireStatusThread.h"

#include "link/PrinterLink.h"
#include "status/HardwareStatus.h"
#include "usb/QxUsbInt.h"

#include <QCoreApplication>

namespace veltar {

std::atomic<bool> StopInquire{true};

namespace {

constexpr int ReplyTimeoutMs = 3000;
constexpr int CyclePauseMs = 1000;

int &RecordHandleOf(int kind) { return kind == PortUsb ? USBInfor.Handle : ComInfor.Handle; }

} // namespace

void StatusRun::cancel()
{
    if (cancelled.exchange(true))
        return;
    waker.wake();
    if (kind != PortCom)
        return; // USB: the window closes the device through the record
    // The poller may still be reading the descriptor: it closes it when it
    // ends, so the record must not close it too.
    int &record = RecordHandleOf(kind);
    if (record != -1 && record == handle.load())
        record = -1;
}

TInquireStatusThread *TInquireStatusThread::Start(THardwareStatusForm *form, std::shared_ptr<StatusRun> run)
{
    auto *poller = new TInquireStatusThread(form, std::move(run));
    connect(poller, &QThread::finished, poller, &QObject::deleteLater);
    poller->start();
    return poller;
}

TInquireStatusThread::TInquireStatusThread(THardwareStatusForm *form, std::shared_ptr<StatusRun> run)
    : m_form(form), m_run(std::move(run))
{
    setObjectName(QStringLiteral("TInquireStatusThread"));
}

template <typename Step>
bool TInquireStatusThread::OnUi(Step step)
{
    if (m_run->cancelled)
        return false;
    bool ran = false;
    const std::shared_ptr<StatusRun> run = m_run;
    // The application object outlives every window, so the hand-off never
    // targets a deleted object; the window is reached only if the run is
    // still live when the step comes up on the UI thread.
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

void TInquireStatusThread::Execute()
{
    StatusRun &run = *m_run;

    m_memory.reset();
    m_statusBytes.fill(0);
    if (!OnUi([this] { m_form->ShowStatus(m_statusBytes, m_memory); })) {
        ReleasePort(); // the window closed: nothing more is sent
        return;
    }

    if (!SendToPrinter(run.kind, run.handle, StatusQuery.data(), int(StatusQuery.size()))) {
        ReportFailure();
        ReleasePort();
        return;
    }

    bool failed = false;
    while (!StopInquire && !run.cancelled) {
        if (run.kind == PortCom) {
            // On a serial port the first cycle sends the query a second time.
            if (!SendToPrinter(run.kind, run.handle, StatusQuery.data(), int(StatusQuery.size()))
                || !ReceiveFromPrinter(run.kind, run.handle, m_statusBytes.data(), scaledMs(ReplyTimeoutMs), 4,
                                       ReceiveMode::ExactCount, &run.waker)) {
                failed = true;
                break;
            }
        } else {
            int count = 0;
            if (!GetSpecStatus(run.handle, m_statusBytes.data(), 4, &count)) {
                failed = true;
                break;
            }
        }
        OnUi([this] { m_form->ShowStatus(m_statusBytes, m_memory); });
        run.waker.sleepFor(scaledMs(CyclePauseMs));
    }

    if (failed)
        ReportFailure();
    EndOfRun();
}

void TInquireStatusThread::ReportFailure()
{
    // ReportFailure closes the port through the record.
    if (OnUi([this] { m_form->ReportFailure(); }))
        m_run->handle = -1;
}

void TInquireStatusThread::ReleasePort()
{
    StatusRun &run = *m_run;
    const int handle = run.handle;
    if (handle == -1)
        return;
    // First the record forgets the handle (on the UI thread, where it is
    // read), then the handle is closed.
    OnUi([&run, handle] {
        int &record = RecordHandleOf(run.kind);
        if (record == handle)
            record = -1;
    });
    run.handle = -1;
    CloseHandleOfKind(run.kind, handle);
}

void TInquireStatusThread::EndOfRun()
{
    ReleasePort();
    m_statusBytes.fill(0);
    OnUi([this] { m_form->ShowStatus(m_statusBytes, m_memory); });
    OnUi([this] { m_form->ClearLamps(); });
    OnUi([this] { m_form->ResetButtons(); });
}

} // namespace veltar
