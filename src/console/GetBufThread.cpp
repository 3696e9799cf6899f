#include "console/GetBufThread.h"

#include "clock/ThreadOrder.h"
#include "console/PrintTest.h"
#include "link/PrinterLink.h"
#include "usb/QxUsbInt.h"

#include <QCoreApplication>

namespace veltar {

namespace {

constexpr int WindowMs = 2000;   // continuous reception tests its flag between windows this long
constexpr int IdlePauseMs = 500; // an idle line is looked at this often
constexpr int GatherMs = 10;     // a line that has begun to bring bytes is read this much later
constexpr int UsbStatusLength = 4;
constexpr int UsbBufferLength = 50000;
constexpr int UsbDataPipe = 1;

} // namespace

void ReceiveInbox::post(ReceivedItem item)
{
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        first = m_items.empty();
        m_items.push_back(std::move(item));
    }
    if (!first)
        return; // the console has been told already and takes this one with the rest
    // Posted to the application object, which outlives every window; the
    // console is reached only if it has not closed by the time this runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [inbox = Ordered<std::shared_ptr<ReceiveInbox>>(shared_from_this(), QCoreApplication::instance())] {
            OrderAfter(QCoreApplication::instance());
            if (!(*inbox)->m_closed)
                (*inbox)->m_form->ReceivedItemsWaiting();
            OrderBefore(QCoreApplication::instance()); // this thread or the receiver may destroy the call
        },
        Qt::QueuedConnection);
}

std::vector<ReceivedItem> ReceiveInbox::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_items, {});
}

TGetBufThread::TGetBufThread(std::shared_ptr<ReceiveInbox> inbox, int kind, int handle)
    : m_inbox(std::move(inbox)), m_kind(kind), m_handle(handle)
{
    setObjectName(QStringLiteral("TGetBufThread"));
    OrderAtFinish(this);
}

TGetBufThread::~TGetBufThread()
{
    Cancel();
    wait();
    OrderAfter(this);
}

void TGetBufThread::Cancel()
{
    m_running = false;
    m_waker.wake();
}

bool TGetBufThread::Pause(int ms) { return m_waker.sleepFor(scaledMs(ms)); }

void TGetBufThread::Execute()
{
    if (m_kind == PortCom)
        ReceiveCom();
    else if (m_kind == PortUsb)
        ReceiveUsb();
}

void TGetBufThread::ReceiveCom()
{
    while (m_running) {
        const std::int64_t start = tickMs();
        std::int64_t now = start;
        do {
            const int waiting = ComBytesWaiting(m_handle);
            if (waiting == 0) {
                if (!AwaitLine())
                    return;
                now = tickMs();
                continue;
            }
            QByteArray block(waiting > 0 ? waiting : 0, Qt::Uninitialized);
            if (waiting < 0 || !ReadComBytes(m_handle, reinterpret_cast<std::uint8_t *>(block.data()), waiting)) {
                if (!m_waker.woken())
                    m_inbox->post({ReceivedItem::Failure, {}});
                return;
            }
            m_inbox->post({ReceivedItem::Data, block, wallClockMs()});
            if (m_waker.woken())
                return; // cancelled: the port goes to the next reader now
            // Data that keeps coming is read back to back, without a look at the clock.
        } while (now < start + scaledMs(WindowMs));
        if (!AwaitLine())
            return;
    }
}

bool TGetBufThread::AwaitLine()
{
    if (!WaitForComBytes(m_handle, scaledMs(IdlePauseMs), &m_waker))
        return false;
    // Bytes that have begun to come are let gather for a moment, so that a
    // fast line is read in blocks rather than a few bytes at a time.
    return ComBytesWaiting(m_handle) <= 0 || m_waker.sleepFor(GatherMs);
}

void TGetBufThread::ReceiveUsb()
{
    if (StatusQueryPending) {
        unsigned char status[UsbStatusLength] = {};
        int count = 0;
        if (GetSpecStatus(m_handle, status, UsbStatusLength, &count) != 0 && count == UsbStatusLength) {
            StatusQueryPending = false;
            m_inbox->post({ReceivedItem::Status, QByteArray(reinterpret_cast<const char *>(status), count), wallClockMs()});
        } else if (!Pause(IdlePauseMs)) {
            return;
        }
    }
    if (m_waker.woken())
        return;
    QByteArray buffer(UsbBufferLength, Qt::Uninitialized);
    const int n = uRead(m_handle, UsbDataPipe, reinterpret_cast<unsigned char *>(buffer.data()), UsbBufferLength);
    if (n >= 1) {
        buffer.truncate(n);
        m_inbox->post({ReceivedItem::Data, buffer, wallClockMs()});
    } else {
        Pause(IdlePauseMs);
    }
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_GetBufThread.cpp"
