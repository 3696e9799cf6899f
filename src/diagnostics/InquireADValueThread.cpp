/*
 * Polls the converter on a worker thread: each cycle sends a query, receives the reply into
 * m_readings, has the window show it and pauses, until a failure, StopInquireAD or a cancelled run
 * ends the loop.
 */
#include "diagnostics/InquireADValueThread.h"

#include "diagnostics/ADConverter.h"
#include "link/PrinterLink.h"
#include "ui/UiHandOff.h"

namespace veltar {

std::atomic<bool> StopInquireAD{true};

namespace {

// Counted from the end of a cycle, so the period is this plus the time of the exchange.
constexpr int CyclePauseMs = 1000;

} // namespace

TInquireADValueThread *TInquireADValueThread::Start(TADConverterForm *form, std::shared_ptr<ADRun> run,
                                                     const ADReadings &readings)
{
    auto *poller = new TInquireADValueThread(form, std::move(run), readings);
    // Arranged before start(), because a run that is already cancelled can end at once. The
    // returned pointer must not be used after that.
    DeleteWhenFinished(poller);
    poller->start();
    return poller;
}

TInquireADValueThread::TInquireADValueThread(TADConverterForm *form, std::shared_ptr<ADRun> run,
                                             const ADReadings &readings)
    : m_form(form), m_run(std::move(run)), m_readings(readings)
{
    setObjectName(QStringLiteral("TInquireADValueThread"));
}

void TInquireADValueThread::Execute()
{
    ADRun &run = *m_run;
    while (!StopInquireAD && !run.cancelled) {
        if (!SendADQuery(run.kind, run.handle, &run.waker) || !ReceiveADReply(run.kind, run.handle, m_readings, &run.waker)) {
            // The report closes the port through the record.
            if (OnUi([this] { m_form->ReportADFailure(); }))
                run.handle = -1;
            break;
        }
        OnUi([this] { m_form->ShowADValues(m_readings); });
        run.waker.sleepFor(scaledMs(CyclePauseMs));
    }
    // Reached on every way out of the loop. If the run was cancelled before the failure report,
    // its handle is still set here.
    ReleasePollerPort(m_run);
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_InquireADValueThread.cpp"
