/*
 * Plays a USB printer as a Unix stream socket that one client at a time can hold. A single thread
 * in run polls for stop, fault changes, new clients and client data, gathers the data in inbuf and
 * cuts it into requests of op, length and payload for handle. A read or status query that has to
 * wait is parked in pendingRead or pendingResponse, and no further request is taken until it is
 * answered. The client's state lives in locals of run, so no other thread touches it, and
 * closeClient drops it as a whole.
 */
#include "sim/UsbFrontEnd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace sim {

namespace {

enum Op : std::uint8_t { OpWrite = 1, OpRead = 2, OpStatus = 3, OpSpecial = 4, OpId = 5 };

constexpr std::uint8_t Accepted = 0x01;
constexpr std::uint8_t Busy = 0x00;
constexpr std::size_t RequestHeader = 5;                // op:u8 length:u32
constexpr std::uint32_t MaxPayload = 16u * 1024 * 1024; // a longer request ends the connection
constexpr int IdleTickMs = 1000;                        // fault changes wake the thread anyway

// Lowest byte first, whatever the machine's own order: 10 27 00 00 gives 10000. The bytes are
// widened before shifting, since a top byte of 0x80 or more would not fit a signed int.
std::uint32_t u32At(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void putU32(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// lstat does not follow links, so a symbolic link to a socket does not count as one. Both unlink
// calls depend on this test to leave other kinds of file alone.
bool isSocketFile(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Printer output that the host may read from the tick due on. bytes shrinks as reads take parts of
// it.
struct Queued {
    std::int64_t due;
    std::vector<std::uint8_t> bytes;
};

struct Response {
    std::int64_t due;
    std::int32_t result;
    std::vector<std::uint8_t> payload;
};

// deadline is an absolute tick; once it is reached the read is answered with whatever is there,
// even nothing.
struct PendingRead {
    std::uint32_t max;
    std::int64_t deadline;
};

} // namespace

UsbFrontEnd::UsbFrontEnd(PrinterCore &core, const std::string &dir, int deviceNumber)
    : m_core(core), m_deviceNumber(deviceNumber), m_path(dir + "/usb" + std::to_string(deviceNumber))
{
}

UsbFrontEnd::~UsbFrontEnd() { stop(); }

void UsbFrontEnd::start()
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path of exactly the array's size is refused too, because the copy below includes the
    // terminating zero.
    if (m_path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        throwErrno("socket path " + m_path);
    }
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    if (::access(m_path.c_str(), F_OK) == 0) {
        if (!isSocketFile(m_path)) {
            errno = EEXIST;
            throwErrno("not a socket: " + m_path);
        }
        ::unlink(m_path.c_str()); // left behind by an earlier run
    }
    // Non-blocking, so that a client that vanishes between poll and accept cannot leave the thread
    // stuck in accept.
    m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0)
        throwErrno("socket");
    if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(m_listen, 4) != 0) {
        const int e = errno;
        ::close(m_listen);
        m_listen = -1;
        errno = e;
        throwErrno("cannot serve " + m_path);
    }
    m_stop.reset();
    // Registered before the thread starts and removed by stop after the join, so the waker is
    // registered for as long as the thread runs.
    m_core.addFaultListener(&m_faultsChanged);
    m_thread = std::thread([this] { run(); });
}

void UsbFrontEnd::stop()
{
    if (m_thread.joinable()) {
        m_stop.wake();
        m_thread.join();
        m_core.removeFaultListener(&m_faultsChanged);
    }
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
        if (isSocketFile(m_path))
            ::unlink(m_path.c_str());
    }
}

void UsbFrontEnd::run()
{
    int client = -1;
    std::vector<std::uint8_t> inbuf;
    std::deque<Queued> replies; // what the printer has for the host's READs
    std::optional<PendingRead> pendingRead;
    std::optional<Response> pendingResponse;

    // Queued replies and parked requests go with the client, so the next one does not receive
    // answers meant for the last. A client of -1 marks the device as free.
    auto closeClient = [&] {
        if (client >= 0)
            ::close(client);
        client = -1;
        inbuf.clear();
        replies.clear();
        pendingRead.reset();
        pendingResponse.reset();
    };

    // Sends all bytes, waiting for room; false when the client went away or we stop.
    auto sendAll = [&](const std::vector<std::uint8_t> &bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The client socket does not block, so a full buffer ends up here. Waiting on the
                // stop waker as well lets stop get through while a client is not reading; a plain
                // timeout just tries again.
                pollfd fds[2] = {{m_stop.fd(), POLLIN, 0}, {client, POLLOUT, 0}};
                if (::poll(fds, 2, 1000) >= 0 && !(fds[0].revents & POLLIN))
                    continue;
            }
            return false;
        }
        return true;
    };

    // An answer is the result, the payload length and the payload; -1 without payload goes out as
    // FF FF FF FF 00 00 00 00. A failed send closes the client, so callers must check client again
    // before using it.
    auto respond = [&](std::int32_t result, const std::vector<std::uint8_t> &payload) {
        std::vector<std::uint8_t> out;
        putU32(out, static_cast<std::uint32_t>(result));
        putU32(out, static_cast<std::uint32_t>(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
        if (!sendAll(out))
            closeClient();
    };

    // Replies due now, at most max bytes; taken out of the queue when take.
    auto dueReplies = [&](std::size_t max, std::int64_t now, bool take) {
        // Stops at the first entry that is not yet due, so a later reply cannot overtake it. With
        // entries of 6 and 8 bytes due and max 10, it takes the first whole and 4 bytes of the
        // second, leaving 4 at the front.
        std::vector<std::uint8_t> out;
        for (auto it = replies.begin(); it != replies.end() && it->due <= now && out.size() < max;) {
            const std::size_t n = std::min(max - out.size(), it->bytes.size());
            out.insert(out.end(), it->bytes.begin(), it->bytes.begin() + static_cast<std::ptrdiff_t>(n));
            if (!take) {
                ++it;
                continue;
            }
            it->bytes.erase(it->bytes.begin(), it->bytes.begin() + static_cast<std::ptrdiff_t>(n));
            if (it->bytes.empty())
                it = replies.erase(it);
        }
        return out;
    };

    // A paced printer acknowledges a write once its bytes would have crossed
    // a serial line at that rate; back-to-back writes keep the line busy.
    std::int64_t lineFreeUs = 0;
    auto takeAtLineRate = [&](std::size_t length) {
        const int bitsPerSecond = m_core.usbBitsPerSecond();
        if (bitsPerSecond <= 0 || length == 0)
            return;
        const std::int64_t nowUs = veltar::tickMs() * 1000;
        // A write that comes while the line is busy, or within 2 ms after it fell free, is counted
        // from the end of the previous one, so short gaps between writes do not add up. After a
        // longer pause it is counted from now.
        const std::int64_t start = nowUs - lineFreeUs < 2000 ? std::max(lineFreeUs, nowUs - 2000) : nowUs;
        // Ten bits a byte, in microseconds: 960 bytes at 9600 bits per second take 1,000,000 µs.
        lineFreeUs = start + static_cast<std::int64_t>(length) * 10'000'000 / bitsPerSecond;
        // Rounded up to whole milliseconds, so 1200 µs waits 2 ms and the acknowledgement does not
        // come early.
        m_stop.sleepFor(static_cast<int>(std::max<std::int64_t>(0, (lineFreeUs - nowUs + 999) / 1000)));
    };

    auto handle = [&](std::uint8_t op, const std::uint8_t *payload, std::size_t length) {
        const Faults faults = m_core.faults();
        const std::int64_t now = veltar::tickMs();
        switch (op) {
        case OpWrite: {
            auto reply = m_core.receive(Line::Usb, payload, length);
            // The delay counts from the arrival of the write, as now was taken before the pacing
            // below.
            if (!reply.empty())
                replies.push_back({now + faults.answerLateMs, std::move(reply)});
            takeAtLineRate(length);
            respond(static_cast<std::int32_t>(length), {});
            return;
        }
        case OpRead:
            if (length < 8) {
                respond(-1, {});
                return;
            }
            // The payload holds the byte limit and then the wait in milliseconds. Nothing is sent
            // here; the main loop answers once a reply is due or the time is up.
            pendingRead = PendingRead{u32At(payload), now + u32At(payload + 4)};
            return;
        case OpStatus: {
            if (faults.silent) {
                respond(0, {});
                return;
            }
            m_core.tick();
            auto status = m_core.withEngine([](const PrinterEngine &e) { return e.status(); });
            auto bytes = m_core.withReplyFaults({status.begin(), status.end()});
            // A status cut short by a fault is reported as a failure, with result 0 and no
            // payload, rather than as a partial answer.
            if (bytes.size() < status.size())
                pendingResponse = Response{now + faults.answerLateMs, 0, {}};
            else
                pendingResponse = Response{now + faults.answerLateMs, 1, std::move(bytes)};
            return;
        }
        case OpSpecial: {
            // An empty payload gives -1, which matches neither code and is answered with 0 like an
            // unknown one.
            const int code = length >= 1 ? payload[0] : -1;
            if (code == 0xC0) {
                m_core.withEngine([](PrinterEngine &e) { e.reset(); });
                m_core.reportCommand(Line::Usb, "special C0 reset");
            } else if (code == 0xC1) {
                m_core.withEngine([](PrinterEngine &e) { e.clearError(); });
                m_core.reportCommand(Line::Usb, "special C1 clear error");
            }
            respond(code == 0xC0 || code == 0xC1 ? 1 : 0, {});
            return;
        }
        case OpId:
            // The id travels in the result field itself, without a payload.
            respond(internalId(m_core.withEngine([](const PrinterEngine &e) { return e.model(); })), {});
            return;
        default:
            respond(-1, {});
            return;
        }
    };

    std::uint8_t buf[65536];
    // Takes what the client sent; notices when it hung up.
    auto readClient = [&] {
        // Reads until the socket has no more, so inbuf may hold several requests or part of one. A
        // return of 0 means the client hung up, and whatever it still had waiting is dropped.
        for (;;) {
            const ssize_t n = ::recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                inbuf.insert(inbuf.end(), buf, buf + n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                closeClient();
            return;
        }
    };

    while (!m_stop.woken()) {
        // Reset before the faults are read: a change that comes after the reset wakes the poll
        // below. The other way round, a change between the two would be wiped out unseen.
        m_faultsChanged.reset();
        const Faults faults = m_core.faults();
        if (faults.lineDropped && client >= 0)
            closeClient();

        std::int64_t now = veltar::tickMs();
        if (client >= 0 && pendingResponse && pendingResponse->due <= now) {
            // Moved out first, because respond may call closeClient, which clears pendingResponse
            // while its payload would still be in use.
            Response r = std::move(*pendingResponse);
            pendingResponse.reset();
            respond(r.result, r.payload);
        }
        if (client >= 0 && pendingRead) {
            // Looks for a single byte without taking it. One byte due is enough to answer, so a
            // read does not wait for its full limit; at the deadline it returns 0 bytes.
            const bool ready = !dueReplies(1, now, false).empty();
            if (ready || now >= pendingRead->deadline) {
                const std::size_t max = pendingRead->max;
                pendingRead.reset();
                const auto bytes = dueReplies(max, now, true);
                respond(static_cast<std::int32_t>(bytes.size()), bytes);
            }
        }
        // Requests are answered strictly in turn.
        while (client >= 0 && !pendingRead && !pendingResponse && inbuf.size() >= RequestHeader) {
            const std::uint32_t length = u32At(inbuf.data() + 1);
            if (length > MaxPayload) {
                closeClient();
                break;
            }
            // The payload has not all arrived; the part so far stays in inbuf until more is read.
            if (inbuf.size() < RequestHeader + length)
                break;
            // A copy of its own, since the bytes are erased from inbuf before handle runs and
            // handle may close the client, which clears inbuf.
            const std::vector<std::uint8_t> request(inbuf.begin(),
                                                    inbuf.begin() + static_cast<std::ptrdiff_t>(RequestHeader + length));
            inbuf.erase(inbuf.begin(), inbuf.begin() + static_cast<std::ptrdiff_t>(RequestHeader + length));
            handle(request[0], request.data() + RequestHeader, length);
        }

        // Read again, because a paced write may have slept since the last reading.
        now = veltar::tickMs();
        std::int64_t timeout = IdleTickMs;
        if (pendingResponse)
            timeout = std::min(timeout, pendingResponse->due - now);
        if (pendingRead) {
            timeout = std::min(timeout, pendingRead->deadline - now);
            // Queued replies matter to the wait only while a read is parked: with the deadline 500
            // ms away and the first reply due in 120, poll waits 120.
            if (!replies.empty())
                timeout = std::min(timeout, replies.front().due - now);
        }
        // Something already overdue gives a negative number, which poll would take as waiting
        // without limit.
        timeout = std::max<std::int64_t>(0, timeout);

        // The client comes last so that the count of 3 leaves it out when there is none.
        pollfd fds[4] = {{m_stop.fd(), POLLIN, 0}, {m_faultsChanged.fd(), POLLIN, 0}, {m_listen, POLLIN, 0},
                         {client, POLLIN, 0}};
        const int rc = ::poll(fds, client >= 0 ? 4 : 3, static_cast<int>(timeout));
        if (rc < 0 && errno != EINTR)
            break;
        // After a fault change the loop starts over to apply it first; client data stays in the
        // socket and shows up at the next poll.
        if (rc <= 0 || fds[1].revents)
            continue;
        if (client >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR)))
            readClient();
        if (fds[2].revents & POLLIN) {
            // A client that hung up just before this one connected no longer holds the device.
            if (client >= 0)
                readClient();
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                if (m_core.faults().lineDropped) {
                    ::close(fd); // the device is gone: refuse without a word
                } else if (client >= 0) {
                    ::send(fd, &Busy, 1, MSG_NOSIGNAL);
                    ::close(fd);
                } else if (::send(fd, &Accepted, 1, MSG_NOSIGNAL) == 1) {
                    // The client holds the device only once the accepting byte has gone out.
                    client = fd;
                } else {
                    ::close(fd);
                }
            }
        }
    }
    // Reached on stop or when poll fails. The listening socket is left to stop, which closes it
    // after the join.
    closeClient();
}

} // namespace sim
