#pragma once
// A worker thread hands a step (a display step, most often) to the UI thread,
// unless the run it belongs to is cancelled: before the hand-off, and again
// when the step comes up on the UI thread. A run is any shared object with an
// atomic `cancelled` that the window sets on the UI thread as it goes away.
// The hand-off targets the application object, which outlives every window,
// so it never reaches a deleted object; the window is reached only while the
// run is still live.

#include <QCoreApplication>
#include <QMetaObject>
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

// Worker thread: hands step to the UI thread without waiting for it.
template <typename Run, typename Step>
void PostToUiThread(const std::shared_ptr<Run> &run, Step step)
{
    if (run->cancelled)
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [run, step] {
            if (!run->cancelled)
                step();
        },
        Qt::QueuedConnection);
}

} // namespace veltar
