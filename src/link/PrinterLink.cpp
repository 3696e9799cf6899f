#include "link/PrinterLink.h"

#include "link/COMUnit.h"
#include "link/LPTUnit.h"
#include "link/OpenFailure.h"
#include "link/PortDescriptors.h"
#include "link/PortLock.h"
#include "link/PortMap.h"
#include "link/USBUnit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace veltar {

std::atomic<int> PortKind{PortNone};
TComInfor ComInfor;
TLPTInfor LPTInfor;
TUSBInfor USBInfor;
QString PortDisplayName;
std::atomic<bool> StatusQueryPending{false};
std::atomic<int> PrinterModel{1};

// ---- descriptors held by the link ---------------------------------------------

namespace portio {

namespace {

struct DescriptorHold {
    std::string path;
    WriteTimeouts timeouts;
    HoldParts parts;
    int staleBeforeQuery = -1; // bytes queued before the last write; -1: no write since the last read
};

// A PortHold's descriptor: it keeps the advisory lock, exclusive mode and the
// UUCP lock of its path while the descriptors of the sequence come and go.
struct PortHoldEntry {
    int anchor = -1;
    pid_t process = 0; // a forked child is another program
    std::thread::id owner;
    HoldParts parts;
};

std::mutex g_mutex;
std::condition_variable g_released;
std::map<int, DescriptorHold> g_descriptorHolds; // by descriptor; guarded by g_mutex
std::map<std::string, PortHoldEntry> g_portHolds; // by canonical path; guarded by g_mutex

std::string canonicalPath(const QString &path)
{
    const QByteArray local = path.toLocal8Bit();
    if (char *resolved = ::realpath(local.constData(), nullptr)) {
        std::string result(resolved);
        std::free(resolved);
        return result;
    }
    return local.toStdString();
}

bool descriptorHeld(const std::string &path)
{
    for (const auto &entry : g_descriptorHolds) {
        if (entry.second.path == path)
            return true;
    }
    return false;
}

// The port hold of path when this thread made it, else nullptr.
const PortHoldEntry *ownPortHold(const std::string &path)
{
    const auto it = g_portHolds.find(path);
    return it != g_portHolds.end() && it->second.process == ::getpid()
            && it->second.owner == std::this_thread::get_id()
        ? &it->second
        : nullptr;
}

// Held by a port hold of another thread of this process (another process
// finds the locks).
bool portHeldByOtherThread(const std::string &path)
{
    const auto it = g_portHolds.find(path);
    return it != g_portHolds.end() && it->second.process == ::getpid()
        && it->second.owner != std::this_thread::get_id();
}

// Gives back what the hold took, as it was taken: after a hang-up the
// descriptor is no terminal any more, and the locks must go all the same.
void closeDescriptor(int fd, const HoldParts &parts, const std::string &path)
{
    if (parts.terminal) {
        // Output still queued is what a failed write left behind (a
        // successful one has drained). Dropped here, or close() would wait
        // for a printer that holds CTS off (up to 30 s on a serial port).
        // Asked first: on a pseudo-terminal (always 0 queued) a flush would
        // drop what the other end has not read yet.
        int unsent = 0;
        if (::ioctl(fd, TIOCOUTQ, &unsent) == 0 && unsent > 0)
            ::tcflush(fd, TCOFLUSH);
    }
    // A terminal keeps its exclusive mode while anyone else (the other end
    // of a pseudo-terminal, for one) still has it open: give it up.
    if (parts.exclusive)
        ::ioctl(fd, TIOCNXCL);
    ::close(fd); // also drops the advisory lock
    if (parts.uucpLock)
        portlock::Release(QString::fromStdString(path));
}

// Notes why an open failed, for the diagnosis; errno is kept.
void noteFailure(const QString &path, int error, qint64 holder = 0)
{
    OpenFailure failure;
    failure.path = path;
    failure.error = error;
    failure.holderPid = holder;
    NoteOpenFailure(failure);
    errno = error;
}

// The lock file of another program stands in the way: busy, or stale.
void noteLockFailure(const QString &path, const portlock::LockState &lock)
{
    OpenFailure failure;
    failure.path = path;
    failure.error = EBUSY;
    failure.holderPid = lock.pid;
    if (lock.kind == portlock::LockState::Stale)
        failure.staleLockFile = lock.file;
    NoteOpenFailure(failure);
    errno = EBUSY;
}

bool blocksOpen(const portlock::LockState &lock)
{
    return lock.kind == portlock::LockState::Held || lock.kind == portlock::LockState::Stale;
}

} // namespace

DeviceOpening::DeviceOpening(const QString &path) : m_lock(g_mutex)
{
    m_given = path;
    if (path.isEmpty())
        return;
    m_path = canonicalPath(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(ReleaseWaitMs));
    m_free = g_released.wait_until(m_lock, deadline,
                                   [this] { return !descriptorHeld(m_path) && !portHeldByOtherThread(m_path); });
}

DeviceOpening::~DeviceOpening() = default;

int DeviceOpening::open(int accessFlags)
{
    m_parts = HoldParts{};
    if (m_path.empty()) {
        noteFailure(m_given, ENODEV);
        return -1;
    }
    if (!m_free) {
        noteFailure(m_given, EBUSY, ::getpid()); // a worker of this program still holds it
        return -1;
    }
    if (const PortHoldEntry *held = ownPortHold(m_path)) {
        // The sequence that holds the port opens it again: a second
        // descriptor of the same open file, whose locks stay with the hold.
        const int fd = ::fcntl(held->anchor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            noteFailure(m_given, errno);
        else
            m_parts.terminal = held->parts.terminal;
        return fd;
    }
    const QString canonical = QString::fromStdString(m_path);
    if (const portlock::LockState lock = portlock::Inspect(canonical); blocksOpen(lock)) {
        noteLockFailure(m_given, lock);
        return -1;
    }
    int fd = ::open(m_path.c_str(), accessFlags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        noteFailure(m_given, errno);
        return -1;
    }
    // Callers treat 0 as "no handle": never hand out 0, 1 or 2.
    if (fd < 3) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        if (moved < 0) {
            noteFailure(m_given, saved);
            return -1;
        }
        fd = moved;
    }
    // Another process (or another descriptor of this one) holding the port: fail at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        ::close(fd);
        noteFailure(m_given, saved == EWOULDBLOCK ? EBUSY : saved);
        return -1;
    }
    if (::isatty(fd)) {
        m_parts.terminal = true;
        if (::ioctl(fd, TIOCEXCL) != 0) {
            const int saved = errno;
            ::close(fd);
            noteFailure(m_given, saved);
            return -1;
        }
        m_parts.exclusive = true;
        const portlock::LockState lock = portlock::Hold(canonical);
        if (blocksOpen(lock)) {
            ::ioctl(fd, TIOCNXCL);
            ::close(fd);
            noteLockFailure(m_given, lock);
            return -1;
        }
        m_parts.uucpLock = lock.kind == portlock::LockState::Ours;
    }
    return fd;
}

int DeviceOpening::hold(int fd, WriteTimeouts timeouts)
{
    g_descriptorHolds[fd] = DescriptorHold{m_path, timeouts, m_parts};
    return fd;
}

void DeviceOpening::discard(int fd)
{
    // A step after the open refused (the line settings, most often): noted for the diagnosis.
    noteFailure(m_given, errno != 0 ? errno : EIO);
    release(fd);
}

void DeviceOpening::release(int fd)
{
    if (fd >= 0)
        closeDescriptor(fd, m_parts, m_path);
}

bool DeviceOpening::holdAcrossReopens(int fd)
{
    if (g_portHolds.count(m_path) != 0) {
        // Held already (fd is a duplicate of it): one hold of a port at a time.
        release(fd);
        noteFailure(m_given, EBUSY, ::getpid());
        return false;
    }
    g_portHolds[m_path] = PortHoldEntry{fd, ::getpid(), std::this_thread::get_id(), m_parts};
    return true;
}

std::string HoldPort(const QString &path)
{
    DeviceOpening opening(path);
    int fd = opening.open(O_RDWR);
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        fd = opening.open(O_WRONLY); // a printer device may be writable only
    return fd >= 0 && opening.holdAcrossReopens(fd) ? opening.path() : std::string();
}

void ReleasePort(const std::string &held)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_portHolds.find(held);
        if (it == g_portHolds.end())
            return;
        closeDescriptor(it->second.anchor, it->second.parts, it->first);
        g_portHolds.erase(it);
    }
    g_released.notify_all();
}

bool ReleaseDescriptor(int fd)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_descriptorHolds.find(fd);
        if (it == g_descriptorHolds.end())
            return false;
        const DescriptorHold held = it->second;
        g_descriptorHolds.erase(it);
        closeDescriptor(fd, held.parts, held.path);
    }
    g_released.notify_all();
    return true;
}

void NoteQueryWrite(int fd)
{
    int queued = 0;
    if (::ioctl(fd, FIONREAD, &queued) != 0)
        queued = 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_descriptorHolds.find(fd);
    if (it != g_descriptorHolds.end())
        it->second.staleBeforeQuery = queued;
}

int TakeStaleCount(int fd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_descriptorHolds.find(fd);
    if (it == g_descriptorHolds.end())
        return -1;
    return std::exchange(it->second.staleBeforeQuery, -1);
}

WriteTimeouts TimeoutsOf(int fd, WriteTimeouts fallback)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_descriptorHolds.find(fd);
    return it == g_descriptorHolds.end() ? fallback : it->second.timeouts;
}

namespace {

// Sleeps up to ms, or until the line is ready for `events` (0: time only) or
// cancel is woken. The revents of the line, 0 when none; -1 when woken or on
// a poll error other than EINTR.
int waitForLine(int fd, short events, std::int64_t ms, const Waker *cancel)
{
    pollfd fds[2];
    nfds_t n = 0;
    if (events)
        fds[n++] = pollfd{fd, events, 0};
    const nfds_t wakerIndex = n;
    if (cancel)
        fds[n++] = pollfd{cancel->fd(), POLLIN, 0};
    const int rc = ::poll(n ? fds : nullptr, n, static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX)));
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    if (cancel && (fds[wakerIndex].revents || cancel->woken()))
        return -1;
    return rc > 0 && events ? fds[0].revents : 0;
}

} // namespace

bool WriteAll(int fd, const std::uint8_t *bytes, int count, WriteTimeouts timeouts, const Waker *cancel)
{
    if (count <= 0)
        return count == 0;
    const std::int64_t total = std::int64_t(timeouts.perByteMs) * count + timeouts.constantMs;
    const std::int64_t deadline =
        deadlineAfterMs(scaledMs(static_cast<int>(std::min<std::int64_t>(total, INT_MAX))));
    int written = 0;
    bool readyButRefused = false;
    while (written < count) {
        if (cancel && cancel->woken())
            return false;
        const ssize_t n = ::write(fd, bytes + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
            readyButRefused = false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        const std::int64_t left = deadline - tickMs();
        if (left <= 0)
            return false;
        if (readyButRefused) {
            // A device without poll support (the parallel port driver) reports
            // "ready" while it still refuses: wait a short slice instead of spinning.
            if (waitForLine(fd, 0, std::min<std::int64_t>(left, 10), cancel) < 0)
                return false;
            readyButRefused = false;
            continue;
        }
        const int revents = waitForLine(fd, POLLOUT, left, cancel);
        if (revents < 0 || (revents & (POLLERR | POLLHUP | POLLNVAL)))
            return false;
        if (revents)
            readyButRefused = true;
    }
    // A serial port takes the bytes into the kernel's buffer even while the
    // printer holds CTS off: written means sent, so wait (within the same
    // time-out) until the line has drained. Short slices: no event tells it.
    if (!::isatty(fd))
        return true;
    for (;;) {
        int unsent = 0;
        if (::ioctl(fd, TIOCOUTQ, &unsent) != 0 || unsent <= 0)
            return true;
        const std::int64_t left = deadline - tickMs();
        if (left <= 0)
            return false;
        if (waitForLine(fd, 0, std::min<std::int64_t>(left, 10), cancel) < 0)
            return false;
    }
}

} // namespace portio

// ---- configuration -------------------------------------------------------------

void ResetPortConfiguration()
{
    // A handle still recorded would keep its port busy for good: close it.
    CloseHandleOfKind(PortCom, ComInfor.Handle);
    CloseHandleOfKind(PortLpt, LPTInfor.Handle);
    CloseHandleOfKind(PortUsb, USBInfor.Handle);
    PortKind = PortNone;
    ComInfor = TComInfor{};
    LPTInfor = TLPTInfor{};
    USBInfor = TUSBInfor{};
    PortDisplayName.clear();
    StatusQueryPending = false;
    PrinterModel = 1;
}

// ---- operations ------------------------------------------------------------------

bool OpenPrinterPort()
{
    ClosePrinterPort(); // a handle still recorded for this kind
    switch (PortKind.load()) {
    case PortCom:
        ComInfor.Handle = OpenComPort(ComInfor.PortName, ComInfor.BaudRate, ComInfor.DataBits, ComInfor.StopBits,
                                      ComInfor.FlowControl, ComInfor.Parity, WriteProfile::Operations);
        return ComInfor.Handle != -1;
    case PortLpt:
        LPTInfor.Handle = OpenLptPort(LPTInfor.PortName);
        return LPTInfor.Handle != -1;
    case PortUsb:
        USBInfor.Handle = usb::Open(USBInfor.DeviceIndex);
        return USBInfor.Handle != -1;
    default:
        return false;
    }
}

PortHold::PortHold()
{
    QString name;
    switch (PortKind.load()) {
    case PortCom:
        name = ComInfor.PortName;
        break;
    case PortLpt:
        name = LPTInfor.PortName;
        break;
    default:
        return;
    }
    // Released by what was resolved now: a port named through a symbolic
    // link (/dev/serial/by-id/...) that vanishes meanwhile resolves no more.
    m_held = portio::HoldPort(DevicePathFor(name));
    m_ok = !m_held.empty();
}

PortHold::~PortHold()
{
    if (!m_held.empty())
        portio::ReleasePort(m_held);
}

bool SendToPrinter(int kind, int handle, const std::uint8_t *bytes, int count, const Waker *cancel)
{
    if (handle <= 0)
        return false;
    switch (kind) {
    case PortCom:
        portio::NoteQueryWrite(handle);
        return portio::WriteAll(handle, bytes, count, portio::TimeoutsOf(handle, portio::OperationsWrite), cancel);
    case PortLpt:
        return portio::WriteAll(handle, bytes, count, portio::TimeoutsOf(handle, portio::LptWrite), cancel);
    case PortUsb:
        StatusQueryPending = usb::AsksForStatus(bytes, count);
        return usb::Write(handle, bytes, count, cancel);
    default:
        return false;
    }
}

bool ReceiveFromPrinter(int kind, int handle, std::uint8_t *buffer, int timeoutMs, int count,
                        ReceiveMode mode, const Waker *cancel, int *received)
{
    if (handle <= 0 || count <= 0 || buffer == nullptr)
        return false;
    switch (kind) {
    case PortCom:
        return ReceiveFromCom(handle, buffer, timeoutMs, count, mode, cancel, received);
    case PortUsb:
        return usb::Receive(handle, buffer, count, mode, received, cancel);
    default:
        return false;
    }
}

void ClosePrinterPort()
{
    switch (PortKind.load()) {
    case PortCom:
        CloseHandleOfKind(PortCom, ComInfor.Handle);
        ComInfor.Handle = -1;
        break;
    case PortLpt:
        CloseHandleOfKind(PortLpt, LPTInfor.Handle);
        LPTInfor.Handle = -1;
        break;
    case PortUsb:
        CloseHandleOfKind(PortUsb, USBInfor.Handle);
        USBInfor.Handle = -1;
        break;
    default:
        break;
    }
}

void CloseHandleOfKind(int kind, int handle)
{
    if (handle == -1)
        return;
    switch (kind) {
    case PortCom:
    case PortLpt:
        portio::ReleaseDescriptor(handle);
        break;
    case PortUsb:
        usb::Close(handle);
        break;
    default:
        break;
    }
}

// ---- texts -----------------------------------------------------------------------

QString PortLabel()
{
    switch (PortKind.load()) {
    case PortCom:
        return ComInfor.PortName;
    case PortLpt:
        return QStringLiteral("LPT") + QString::number(LPTInfor.PortNumber);
    case PortUsb:
        return USBInfor.DeviceName;
    default:
        return {};
    }
}

// For LPT the label is "LPT" + PortNumber, so one form serves every kind.
BiText NoPortText()
{
    return {QStringLiteral("Please configurate the printer's port before other operations!"),
            QStringLiteral("在进行此操作前请确认端口配置正确！")};
}

BiText OpenFailedText()
{
    const QString label = PortLabel();
    return {QStringLiteral("Can't open ") + label + QStringLiteral(" port!"),
            QStringLiteral("端口 ") + label + QStringLiteral(" 打开错误！")};
}

BiText WriteFailedText()
{
    const QString label = PortLabel();
    return {QStringLiteral("Write ") + label + QStringLiteral(" port error!"),
            QStringLiteral("端口 ") + label + QStringLiteral(" 发送数据失败！")};
}

BiText LptNotSupportedText()
{
    return {QStringLiteral("Sorry! This tool doesn't support LPT port!"), QStringLiteral("并口模式不支持此功能！")};
}

} // namespace veltar
