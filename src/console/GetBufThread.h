#pragma once
// The console's receive thread. It reads what the printer sends back and
// hands it to the console, which shows it in its Receive box:
//  - COM, continuous (the console's Display button): the input queue is
//    read whenever bytes wait in it; while it is empty the thread waits on
//    the line, up to 500 ms at a time, so an idle line costs nothing and
//    bytes are read as they come (a UART without flow control holds only
//    about 4 KB); the run's flag is tested between windows of 2000 ms, so
//    Stop ends an idle thread within about 3 s. A failed read posts the
//    failure line and ends.
//  - USB, one reading after every Send: the four status bytes when the send
//    asked for automatic status (StatusQueryPending), then one read of up
//    to 50000 bytes.
//
// The thread never touches a widget and never waits on the UI thread: it
// posts what it read into the console's ReceiveInbox, whose items the
// console shows together on a short timer, so a printer that floods the line
// costs one UI update per batch, not one per read.
//
// Stopping: Stop() ends continuous reception at the next window; Cancel()
// (the console closes, or starts a new reception) ends it at once: a pause
// is woken and no further read is made. One thread at a time reads a serial
// port: the console cancels and waits for a stopped COM thread before it
// starts the next (they never wait on it). A USB reading may outlive the
// console: it ends when its call on the closed device gives up.

#include "clock/Clock.h"

#include <QByteArray>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace veltar {

class TPrintTestForm;

// Something a receive thread read, in the order it came.
struct ReceivedItem {
    enum Kind { Data, Status, Failure };
    Kind kind = Data;
    QByteArray bytes;
    std::int64_t atMs = 0; // wall-clock time it was read (wallClockMs)
};

// Shared by the console and its receive threads.
class ReceiveInbox : public std::enable_shared_from_this<ReceiveInbox> {
public:
    explicit ReceiveInbox(TPrintTestForm *form) : m_form(form) {}

    // Any thread: queues an item. The first item of a batch tells the
    // console (posted to the UI thread) that items wait.
    void post(ReceivedItem item);
    // UI thread: takes every queued item.
    std::vector<ReceivedItem> take();
    // UI thread, when the console closes: nothing more reaches it.
    void close() { m_closed = true; }

private:
    TPrintTestForm *m_form; // dereferenced on the UI thread only, while not closed
    std::atomic<bool> m_closed{false};
    std::mutex m_mutex;
    std::vector<ReceivedItem> m_items;
};

class TGetBufThread : public QThread {
    Q_OBJECT

public:
    // kind: PortCom (continuous) or PortUsb (one reading); handle: the
    // console's port handle, which the thread never opens or closes.
    TGetBufThread(std::shared_ptr<ReceiveInbox> inbox, int kind, int handle);
    ~TGetBufThread() override;

    int Kind() const { return m_kind; }
    // Continuous reception ends at the next window.
    void Stop() { m_running = false; }
    // The console closes: stop at once.
    void Cancel();

protected:
    void run() override { Execute(); }

private:
    void Execute();
    void ReceiveCom();
    void ReceiveUsb();
    // Sleeps the pause unless cancelled; false when cancelled.
    bool Pause(int ms);
    // Waits up to the idle pause for bytes on the serial line; false when cancelled.
    bool AwaitLine();

    std::shared_ptr<ReceiveInbox> m_inbox;
    const int m_kind;
    const int m_handle;
    std::atomic<bool> m_running{true};
    Waker m_waker;
};

} // namespace veltar
