#include "download/FirmwareUpdateThread.h"

#include "download/FileTransfer.h"
#include "download/FirmwareUpdate.h"
#include "ui/UiHandOff.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QPointer>

#include <cstdio>
#include <functional>
#include <utility>

namespace veltar {

namespace {

// How long a quitting program waits for a worker to leave the port closed:
// one block at the slowest line speed, with room for its close and reopen.
constexpr int QuitWaitMs = 3000;
// After an abandoned block: time to close the port and write the report.
constexpr int AbandonWaitMs = 500;

QList<QPointer<TFirmwareUpdateThread>> &runningWorkers() // UI thread only
{
    static QList<QPointer<TFirmwareUpdateThread>> workers;
    return workers;
}

// Posts the bar's position after every block.
class BarProgress : public DownloadProgress {
public:
    explicit BarProgress(std::function<void(qint64)> post) : m_post(std::move(post)) {}
    void blockSent(const BlockPlan &plan, qint64 index, qint64) override { m_post(plan.barPosition(index)); }

private:
    std::function<void(qint64)> m_post;
};

} // namespace

void DownloadRun::cancel()
{
    cancelled = true;
    waker.wake();
}

TFirmwareUpdateThread *TFirmwareUpdateThread::Start(TFirmwareUpdateForm *form, std::shared_ptr<DownloadRun> run)
{
    static const bool waitOnQuit = [] {
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { WaitForDownloadWorkers(QuitWaitMs); });
        return true;
    }();
    Q_UNUSED(waitOnQuit);

    auto *worker = new TFirmwareUpdateThread(form, std::move(run));
    DeleteWhenFinished(worker);
    auto &workers = runningWorkers();
    workers.removeAll(nullptr);
    workers.append(worker);
    worker->start();
    return worker;
}

TFirmwareUpdateThread::TFirmwareUpdateThread(TFirmwareUpdateForm *form, std::shared_ptr<DownloadRun> run)
    : m_form(form), m_run(std::move(run))
{
    setObjectName(QStringLiteral("TFirmwareUpdateThread"));
}

void TFirmwareUpdateThread::Execute()
{
    TFirmwareUpdateForm *form = m_form;
    BarProgress progress(
        [this, form](qint64 position) { PostToUiThread(m_run, [form, position] { form->SetProgress(position); }); });
    // Cancelling stops the transfer between blocks: the block under way is
    // written whole, so the printer never keeps part of one.
    LinkDownloadPort port(&m_run->abandonBlock);
    const DownloadResult result = SendFileToPrinter(m_run->path, port, &progress, &m_run->waker);
    // The port is closed here whatever happened.
    if (m_run->cancelled) {
        if (!result.ok) {
            // The window is gone (the program quits): the only place left to say it.
            std::fprintf(stderr, "VELTARUtility: %s: %lld of %lld bytes sent: incomplete download\n",
                         qPrintable(QDir::toNativeSeparators(m_run->path)), static_cast<long long>(result.bytesSent),
                         static_cast<long long>(result.size));
            std::fflush(stderr);
        }
        return;
    }
    if (result.ok) {
        const qint64 size = result.size;
        PostToUiThread(m_run, [form, size] { form->SetProgress(size); });
        RunOnUiThread(m_run, [form] { form->DownloadSuccess(); });
        PostToUiThread(m_run, [form] { form->SetProgress(0); });
    } else {
        RunOnUiThread(m_run, [form] { form->DownloadFailure(); });
    }
}

bool WaitForDownloadWorkers(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    auto &workers = runningWorkers();
    for (const QPointer<TFirmwareUpdateThread> &worker : std::as_const(workers)) {
        bool abandoned = false;
        while (worker && worker->isRunning()) {
            if (timer.elapsed() >= timeoutMs) {
                if (abandoned)
                    return false;
                abandoned = true;
                worker->AbandonBlock();
                timeoutMs += AbandonWaitMs;
            }
            // A worker may be handing a step to this thread: the step sees its
            // run cancelled and returns at once.
            QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
            worker->wait(10);
        }
        if (worker)
            OrderAfter(worker.data());
    }
    workers.removeAll(nullptr);
    return true;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_FirmwareUpdateThread.cpp"
