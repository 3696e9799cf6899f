#pragma once
// The hourglass while a window talks to the printer: set on construction,
// back to the arrow on restore() or when the guard goes out of scope, so no
// path leaves an override cursor behind.

#include "clock/ThreadOrder.h"

#include <QApplication>
#include <QEventLoop>

#include <system_error>
#include <thread>

namespace veltar {

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { restore(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

    // Back to the arrow; later calls do nothing.
    void restore()
    {
        if (m_active) {
            m_active = false;
            QApplication::restoreOverrideCursor();
        }
    }

private:
    bool m_active = true;
};

// Runs `work` on a thread of its own and returns when it is done. Meanwhile
// the program goes on painting and running its timers (a caption set just
// before is seen), but the user's input, the close box included, waits
// until the work is over, as it would for work done on this thread.
template <typename Work>
void RunWhilePainting(Work work)
{
    QEventLoop loop;
    std::thread worker;
    try {
        worker = std::thread([&work, &loop] {
            work();
            // Qt may destroy the call on this thread once the loop has run it.
            QMetaObject::invokeMethod(
                &loop,
                [quit = Ordered<QEventLoop *>(&loop, QCoreApplication::instance())] {
                    OrderAfter(QCoreApplication::instance());
                    (*quit)->quit();
                    OrderBefore(QCoreApplication::instance());
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        work(); // no thread to be had: here, then
        return;
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}

} // namespace veltar
