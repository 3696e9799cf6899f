#include "diagnostics/InquireADValueThread.h"

#include "diagnostics/ADConverter.h"
#include "link/PrinterLink.h"

#include <QCoreApplication>

namespace veltar {

std::atomic<bool> StopInquireAD{true};

namespace {

constexpr int CyclePauseMs = 1000;

int &RecordHandleOf(int kind) { return kind == PortUsb ? USBInfor.Handle : ComInfor.Handle; }

} // namespace

void ADRun::cancel()
{
    if (cancelled.exchange(true))
        return;
    waker.wake();
    if (kind != PortCom)
        return; // USB: the window closes the device through the record
    // The poller may still be reading the descriptor: it closes it when it ends.
    int &record = RecordHandleOf(kind);
    if (record != -1 && record == handle.load())
        record = -1;
}

TInquireADValueThread *TInquireADValueThread::Start(TADConverterForm *form, std::shared_ptr<ADRun> run)
{
    auto *poller = new TInquireADValueThread(form, std::move(run));
    connect(poller, &QThread::finished, poller, &QObject::deleteLater);
    poller->start();
    return poller;
}

TInquireADValueThread::TInquireADValueThread(TADConverterForm *form, std::shared_ptr<ADRun> run)
    : m_form(form), m_run(std::move(run))
{
    setObjectName(QStringLiteral("TInquireADValueThread"));
}

template <typename Step>
bool TInquireADValueThread::OnUi(Step step)
{
    if (m_run->cancelled)
        return false;
    bool ran = false;
    const std::shared_ptr<ADRun> run = m_run;
    // The application object outlives every window; the window is reached
    // only while the run is live when the step comes up on the UI thread.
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

void TInquireADValueThread::Execute()
{
    ADRun &run = *m_run;
    while (!StopInquireAD && !run.cancelled) {
        if (!SendADQuery(run.kind, run.handle) || !ReceiveADReply(run.kind, run.handle, run.readings, &run.waker)) {
            // The report closes the port through the record.
            if (OnUi([this] { m_form->ReportADFailure(); }))
                run.handle = -1;
            break;
        }
        OnUi([this] { m_form->ShowADValues(m_run->readings); });
        run.waker.sleepFor(scaledMs(CyclePauseMs));
    }
    ReleasePort();
}

void TInquireADValueThread::ReleasePort()
{
    ADRun &run = *m_run;
    const int handle = run.handle;
    if (handle == -1)
        return;
    // First the record forgets the handle (on the UI thread, where it is read), then it is closed.
    OnUi([&run, handle] {
        int &record = RecordHandleOf(run.kind);
        if (record == handle)
            record = -1;
    });
    run.handle = -1;
    CloseHandleOfKind(run.kind, handle);
}

} // namespace veltar
