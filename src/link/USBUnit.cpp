/*
 * Adapts the USB library's device calls to the link's open, write, read and close, and adds
 * cancellation and a parallel search for printers. Write and Receive check the waker first, then
 * keep a CancelWatch alive for the length of the blocking library call. A wake in that time closes
 * the handle from the watch's thread, so after a cancelled call the handle must not be taken as
 * still open.
 */
#include "link/USBUnit.h"

#include "clock/Clock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <array>
#include <string_view>
#include <system_error>
#include <thread>

namespace veltar::usb {

int Open(int deviceIndex) { return OpenDeviceX(deviceIndex); }

void Close(int handle)
{
    if (handle != -1)
        CloseDevice(handle);
}

CancelWatch::CancelWatch(int handle, const Waker *cancel)
{
    if (!cancel || handle <= 0 || ::pipe2(m_stop, O_CLOEXEC) != 0)
        return;
    const int wakeFd = cancel->fd();
    const int stopFd = m_stop[0];
    // The thread gets copies of the descriptors and touches no member. The waker's descriptor must
    // stay open until the destructor has joined.
    m_thread = std::thread([handle, wakeFd, stopFd] {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        // When both are ready the stop wins: the library call has already returned, so the handle
        // stays open.
        if ((fds[0].revents & POLLIN) && !(fds[1].revents & POLLIN))
            CloseDevice(handle);
    });
}

CancelWatch::~CancelWatch()
{
    if (m_thread.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stop[1], &byte, 1);
        m_thread.join();
    }
    // Closed only after the join, because the thread polls the read end until then. Without a pipe
    // both are still -1.
    for (int fd : m_stop) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool Write(int handle, const std::uint8_t *bytes, int count, const Waker *cancel)
{
    if (cancel && cancel->woken())
        return false;
    const CancelWatch watch(handle, cancel);
    return uWrite(handle, 0, bytes, count) == count;
}

bool Receive(int handle, std::uint8_t *buffer, int count, ReceiveMode mode, int *received, const Waker *cancel)
{
    if (mode == ReceiveMode::WholeQueue)
        return false; // a serial mode: nothing is read
    if (cancel && cancel->woken())
        return false;
    const CancelWatch watch(handle, cancel);
    const int n = uRead(handle, 1, buffer, count);
    const bool ok = mode == ReceiveMode::FirstData ? n >= 1 : n == count;
    if (ok && received)
        *received = n;
    return ok;
}

std::vector<FoundPrinter> FindPrinters()
{
    constexpr int DeviceCount = 8;
    struct Slot {
        bool found = false;
        int internalId = 0;
    };
    // One slot per number, sized before any thread starts: each probe writes only its own, so no
    // lock is needed, and the joins come before the reading.
    std::array<Slot, DeviceCount> results{};
    const auto probe = [&results](int number) {
        Slot &slot = results[static_cast<std::size_t>(number)];
        const int handle = OpenDeviceX(number);
        if (handle == -1)
            return;
        slot.internalId = GetPrinterInternalID(handle);
        slot.found = true;
        CloseDevice(handle);
    };
    std::vector<std::thread> searches;
    searches.reserve(DeviceCount);
    for (int number = 0; number < DeviceCount; ++number) {
        try {
            searches.emplace_back(probe, number);
        } catch (const std::system_error &) {
            probe(number); // no thread to be had: this number the slow way
        }
    }
    for (std::thread &search : searches)
        search.join();

    std::vector<FoundPrinter> found;
    for (int number = 0; number < DeviceCount; ++number) {
        const Slot &slot = results[static_cast<std::size_t>(number)];
        if (slot.found)
            found.push_back({number, slot.internalId});
    }
    return found;
}

bool AsksForStatus(const std::uint8_t *bytes, int count)
{
    if (bytes == nullptr || count <= 0)
        return false;
    const auto *begin = reinterpret_cast<const char *>(bytes);
    const std::string_view block(begin, static_cast<size_t>(count));
    // Without a zero byte find gives npos, and min then takes the whole block. The bytes 1D 00 61
    // leave only 1D, so they do not count as a request.
    const std::string_view text = block.substr(0, std::min(block.find('\0'), block.size()));
    return text.find("\x1d\x61") != std::string_view::npos || text.find("#$1d#$61") != std::string_view::npos;
}

} // namespace veltar::usb
