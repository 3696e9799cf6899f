#include "link/USBUnit.h"

#include <algorithm>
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

bool Write(int handle, const std::uint8_t *bytes, int count)
{
    return uWrite(handle, 0, bytes, count) == count;
}

bool Receive(int handle, std::uint8_t *buffer, int count, ReceiveMode mode, int *received)
{
    if (mode == ReceiveMode::WholeQueue)
        return false; // a serial mode: nothing is read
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
    const std::string_view text = block.substr(0, std::min(block.find('\0'), block.size()));
    return text.find("\x1d\x61") != std::string_view::npos || text.find("#$1d#$61") != std::string_view::npos;
}

} // namespace veltar::usb
