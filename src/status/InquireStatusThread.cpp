#include "status/InquireStatusThread.h"

#include "link/PrinterLink.h"
#include "status/HardwareStatus.h"
#include "ui/UiHandOff.h"

#include <QCoreApplication>

namespace veltar {

std::atomic<bool> StopInquire{true};

namespace {

constexpr int ReplyTimeoutMs = 3000;
constexpr int CyclePauseMs = 1000;

} // namespace

TInquireStatusThread *TInquireStatusThread::Start(THardwareStatusForm *form, std::shared_ptr<StatusRun> run)
{
    auto *poller = new TInquireStatusThread(form, std::move(run));
    DeleteWhenFinished(poller);
    poller->start();
    return poller;
}

TInquireStatusThread::TInquireStatusThread(THardwareStatusForm *form, std::shared_ptr<StatusRun> run)
    : m_form(form), m_run(std::move(run))
{
    setObjectName(QStringLiteral("TInquireStatusThread"));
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

    m_askedTickMs = tickMs();
    if (!SendToPrinter(run.kind, run.handle, StatusQuery.data(), int(StatusQuery.size()), &run.waker)) {
        ReportFailure();
        ReleasePort();
        return;
    }

    bool failed = false;
    while (!StopInquire && !run.cancelled) {
        // On a serial port the first cycle sends the query a second time.
        m_askedTickMs = tickMs();
        if (!ExchangeStatus(run.kind, run.handle, m_statusBytes, scaledMs(ReplyTimeoutMs), &run.waker)) {
            failed = true;
            break;
        }
        // The reading is shown without waiting for it: the poller only pauses
        // next, and waiting would wake it once more every cycle. The step takes
        // a copy of the bytes, which the next exchange overwrites.
        PostToUiThread(m_run, [this, bytes = m_statusBytes] {
            m_form->ShowStatus(bytes, m_memory);
            m_form->RecordReading(bytes);
        });
        run.waker.sleepFor(scaledMs(CyclePauseMs));
    }

    if (failed)
        ReportFailure();
    EndOfRun();
}

void TInquireStatusThread::ReportFailure()
{
    // ReportFailure closes the port through the record.
    if (OnUi([this] { m_form->ReportFailure(m_askedTickMs); }))
        m_run->handle = -1;
}

void TInquireStatusThread::ReleasePort() { ReleasePollerPort(m_run); }

void TInquireStatusThread::EndOfRun()
{
    ReleasePort();
    m_statusBytes.fill(0);
    OnUi([this] { m_form->ShowStatus(m_statusBytes, m_memory); });
    OnUi([this] { m_form->ClearLamps(); });
    OnUi([this] { m_form->ResetButtons(); });
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_InquireStatusThread.cpp"
