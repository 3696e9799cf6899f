#pragma once
// A worker thread hands a step (a display step, most often) to the UI thread,
// unless the run it belongs to is cancelled: before the hand-off, and again
// when the step comes up on the UI thread. A run is any shared object with an
// atomic `cancelled` that the window sets on the UI thread as it goes away.
// The hand-off targets the application object, which outlives every window,
// so it never reaches a deleted object; the window is reached only while the
// run is still live.

#include "clock/ThreadOrder.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <memory>

namespace veltar {

// Worker thread: runs step on the UI thread and waits for it; false when the
// run was cancelled and the step did not run.
template <typename Run, typename Step>
bool RunOnUiThread(const std::shared_ptr<Run> &run, Step step)
{
    if (run->cancelled)
        return false;
    bool ran = false;
    // Qt orders the worker's work before the step and the step before the
    // worker's next one; ThreadSanitizer is told (clock/ThreadOrder.h).
    struct Call {
        const std::shared_ptr<Run> *run;
        Step *step;
        bool *ran;
    };
    QObject *ui = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        ui,
        [call = Ordered<Call>({&run, &step, &ran}, ui)] {
            OrderAfter(QCoreApplication::instance());
            if (!(*call->run)->cancelled) {
                (*call->step)();
                *call->ran = true;
            }
            OrderBefore(QCoreApplication::instance());
        },
        Qt::BlockingQueuedConnection);
    OrderAfter(ui);
    return ran;
}

// Worker thread: hands step to the UI thread without waiting for it.
template <typename Run, typename Step>
void PostToUiThread(const std::shared_ptr<Run> &run, Step step)
{
    if (run->cancelled)
        return;
    struct Call {
        std::shared_ptr<Run> run;
        Step step;
    };
    QObject *ui = QCoreApplication::instance();
    QMetaObject::invokeMethod(
        ui,
        [call = Ordered<Call>({run, step}, ui)] {
            OrderAfter(QCoreApplication::instance());
            if (!call->run->cancelled)
                call->step();
            OrderBefore(QCoreApplication::instance()); // the worker may be the one that destroys this lambda
        },
        Qt::QueuedConnection);
}

// UI thread, before start(): the worker is deleted on the UI thread once it
// has finished.
inline void DeleteWhenFinished(QThread *worker)
{
    OrderAtFinish(worker);
    QObject::connect(worker, &QThread::finished, worker, [worker] {
        OrderAfter(worker);
        worker->deleteLater();
    });
}

} // namespace veltar
