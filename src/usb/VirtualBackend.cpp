// The virtual backend: device n is the virtual printer listening on the Unix
// stream socket "<dir>/usb<n>" (framing in docs/usb-protocol.md).
//
// The socket is non-blocking and every wait goes through poll() with a
// deadline, so a printer that stopped answering costs a caller at most the
// call's time-out plus a margin. Any failure of the connection (end of stream,
// error, time-out, a malformed response) closes it: after a time-out a late
// response would be taken for the answer to the next request.

#include "UsbBackend.h"
#include "VirtualFraming.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltar::qxusb {
namespace {

using Clock = std::chrono::steady_clock;

// Extra time a response may take beyond the time-out the printer is given.
constexpr int kReplyMarginMs = 2000;
// How long closing waits for the printer to let go of the device.
constexpr int kCloseWaitMs = 1000;

Clock::time_point deadlineIn(long long ms)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Waits until fd reports one of `events` (or an error/hang-up, which the next
// send or recv turns into a failure); false when the deadline passed first or
// abortFd (-1: none) became readable.
bool waitFor(int fd, short events, Clock::time_point deadline, int abortFd = -1)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
        const int r = ::poll(p, abortFd >= 0 ? 2 : 1, left <= 0 ? 0 : left > 1000000 ? 1000000 : static_cast<int>(left));
        if (r > 0)
            return !p[1].revents;
        if (r == 0) {
            if (left > 1000000)
                continue; // long waits are split into slices poll() can take
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

bool sendAll(int fd, const std::uint8_t *data, std::size_t size, Clock::time_point deadline, int abortFd = -1)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline, abortFd))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool recvAll(int fd, std::uint8_t *data, std::size_t size, Clock::time_point deadline, int abortFd = -1)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            return false; // the printer closed the connection
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline, abortFd))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

void putU32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class VirtualDevice final : public Device {
public:
    explicit VirtualDevice(int fd) : m_fd(fd), m_abort(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Closing hands the device back before it returns: the printer sees the
    // end of the stream, lets go and closes its side, so an OpenDeviceX right
    // after CloseDevice is not refused as busy.
    ~VirtualDevice() override
    {
        if (m_fd >= 0 && ::shutdown(m_fd, SHUT_WR) == 0) {
            const Clock::time_point deadline = deadlineIn(kCloseWaitMs);
            std::uint8_t discard[256];
            for (;;) {
                const ssize_t n = ::recv(m_fd, discard, sizeof discard, 0);
                if (n == 0 || Clock::now() >= deadline)
                    break;
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(m_fd, POLLIN, deadline)))
                    break;
            }
        }
        drop();
        if (m_abort >= 0)
            ::close(m_abort);
    }

    // Makes the exchange in progress, and every later one, fail at once; the
    // failed exchange drops the connection, which the printer sees as the end.
    void abort() override
    {
        m_aborted = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_abort, &one, sizeof one);
    }

    int write(const unsigned char *data, int count, const Timeouts &timeouts) override
    {
        VirtualResponse response;
        if (!exchange(OpWrite, data, static_cast<std::uint32_t>(count), timeouts.writeMs, 0, response))
            return -1;
        return response.result > count ? count : response.result;
    }

    int read(unsigned char *buffer, int count, const Timeouts &timeouts) override
    {
        std::uint8_t request[8];
        putU32(request, static_cast<std::uint32_t>(count));
        putU32(request + 4, static_cast<std::uint32_t>(timeouts.readMs));
        VirtualResponse response;
        if (!exchange(OpRead, request, sizeof request, timeouts.readMs, static_cast<std::uint32_t>(count), response))
            return -1;
        if (!response.payload.empty())
            std::memcpy(buffer, response.payload.data(), response.payload.size());
        return response.result;
    }

    bool status(unsigned char out[4], const Timeouts &timeouts) override
    {
        VirtualResponse response;
        if (!exchange(OpStatus, nullptr, 0, timeouts.readMs, 4, response))
            return false;
        std::memcpy(out, response.payload.data(), 4);
        return true;
    }

    bool special(int code) override
    {
        const std::uint8_t request = static_cast<std::uint8_t>(code);
        VirtualResponse response;
        return exchange(OpSpecial, &request, 1, kControlTimeoutMs, 0, response);
    }

    int internalId() override
    {
        VirtualResponse response;
        return exchange(OpId, nullptr, 0, kControlTimeoutMs, 0, response) ? response.result : 0;
    }

private:
    void drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Sends one request and takes its response (at most maxReply payload
    // bytes); true when the call succeeded. The printer is given timeoutMs;
    // the whole exchange may take that plus the margin. A failure of the
    // connection or a response that cannot be trusted drops the connection;
    // a printer that says no keeps it.
    bool exchange(VirtualOp op, const std::uint8_t *payload, std::uint32_t length, int timeoutMs,
                  std::uint32_t maxReply, VirtualResponse &response)
    {
        if (m_fd < 0)
            return false;
        if (m_aborted) {
            drop();
            return false;
        }
        const Clock::time_point deadline = deadlineIn(static_cast<long long>(timeoutMs) + kReplyMarginMs);
        std::uint8_t header[5] = {op};
        putU32(header + 1, length);
        bool ok = sendAll(m_fd, header, sizeof header, deadline, m_abort)
            && (length == 0 || sendAll(m_fd, payload, length, deadline, m_abort));
        // Exactly the bytes the response needs are taken, so nothing of a
        // later response is read with it.
        std::vector<std::uint8_t> received;
        while (ok) {
            response = ParseVirtualResponse(received.data(), received.size(), maxReply);
            if (response.state != VirtualResponse::NeedMore)
                break;
            const std::size_t have = received.size();
            received.resize(response.needed);
            ok = recvAll(m_fd, received.data() + have, response.needed - have, deadline, m_abort);
        }
        const VirtualAnswer answer = ok && response.state == VirtualResponse::Complete
            ? JudgeVirtualResponse(op, response)
            : VirtualAnswer::Broken;
        if (answer == VirtualAnswer::Broken)
            drop();
        return answer == VirtualAnswer::Done;
    }

    int m_fd;
    const int m_abort;                // eventfd written by abort()
    std::atomic<bool> m_aborted{false};
};

class VirtualCandidate final : public Candidate {
public:
    explicit VirtualCandidate(std::string path) : m_path(std::move(path)) {}

    std::string key() const override { return "virtual:" + m_path; }

    std::unique_ptr<Device> open() override
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return nullptr;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        const Clock::time_point deadline = deadlineIn(kControlTimeoutMs);
        int r;
        do {
            r = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        } while (r < 0 && errno == EINTR);
        bool ok = r == 0;
        if (!ok && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
            int error = 0;
            socklen_t size = sizeof error;
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        // The printer answers 0x01 (accepted) or 0x00 (another client holds it).
        std::uint8_t accepted = 0;
        if (ok && recvAll(fd, &accepted, 1, deadline) && accepted == 0x01)
            return std::make_unique<VirtualDevice>(fd);
        ::close(fd);
        return nullptr;
    }

private:
    std::string m_path;
};

} // namespace

std::unique_ptr<Candidate> findVirtualDevice(const std::string &dir, int deviceNumber)
{
    const std::string path = dir + "/usb" + std::to_string(deviceNumber);
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return nullptr;
    return std::make_unique<VirtualCandidate>(path);
}

} // namespace veltar::qxusb
