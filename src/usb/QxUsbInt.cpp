// The C functions of the USB interface library and its handle table.
//
// The table maps handles to entries; one global mutex guards only the table.
// Each entry has its own mutex, held for the whole of a call on it, so calls on
// one handle are serialised while calls on different handles run in parallel.
//
// Closing never waits for a call in progress: CloseDevice takes the entry out
// of the table, marks it closed and asks the device to abort the call. The
// device itself is closed when the last user lets go of the entry: at once
// when no call runs, otherwise by the thread whose call returns.

#include "QxUsbInt.h"
#include "UsbBackend.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

using veltar::qxusb::Candidate;
using veltar::qxusb::Device;
using veltar::qxusb::Timeouts;

constexpr int kDeviceCount = 8;
// How long an open waits for a device that another thread is still closing.
constexpr auto kReleaseWait = std::chrono::milliseconds(1500);

void releaseKey(const std::string &key);

struct Entry {
    std::mutex mutex;               // held for the whole of a call
    std::unique_ptr<Device> device; // set on open, closed with the entry
    std::atomic<bool> closed{false};
    Timeouts timeouts;
    std::string key;

    Entry() = default;
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;
    // The last user is gone: close the device, then free it for the next open.
    ~Entry()
    {
        device.reset();
        releaseKey(key);
    }
};

struct Table {
    std::mutex mutex;
    std::map<int, std::shared_ptr<Entry>> entries;
    std::set<std::string> openKeys;    // devices open (or being opened) in this process
    std::set<std::string> closingKeys; // of those, the ones a CloseDevice is releasing
    std::condition_variable released;  // a key left openKeys
    int nextHandle = 1;

    // Handles count up and wrap only after INT_MAX, so a closed handle is not
    // given out again soon. Called with the mutex held.
    int allocateHandle()
    {
        for (;;) {
            const int handle = nextHandle;
            nextHandle = nextHandle == INT_MAX ? 1 : nextHandle + 1;
            if (!entries.count(handle))
                return handle;
        }
    }
};

Table &table()
{
    static Table *t = new Table; // never destroyed: may be used until the process ends
    return *t;
}

std::shared_ptr<Entry> findEntry(int handle)
{
    Table &t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.entries.find(handle);
    return it == t.entries.end() ? nullptr : it->second;
}

void releaseKey(const std::string &key)
{
    Table &t = table();
    {
        std::lock_guard lock(t.mutex);
        t.openKeys.erase(key);
        t.closingKeys.erase(key);
    }
    t.released.notify_all();
}

std::unique_ptr<Candidate> findDevice(int deviceNumber)
{
    const char *dir = std::getenv("VELTAR_VIRTUAL_USB");
    if (dir && *dir)
        return veltar::qxusb::findVirtualDevice(dir, deviceNumber);
    return veltar::qxusb::findLibusbDevice(deviceNumber);
}

// Runs f(entry) with the entry locked while its handle is open; otherwise
// gives `failed`. A call that was waiting for the lock when the handle was
// closed does not start.
template<typename R, typename F>
R withDevice(int handle, R failed, F f)
{
    const std::shared_ptr<Entry> entry = findEntry(handle);
    if (!entry)
        return failed;
    std::lock_guard lock(entry->mutex);
    if (entry->closed)
        return failed;
    return f(*entry);
}

} // namespace

extern "C" {

int OpenDeviceX(int deviceNumber)
{
    if (deviceNumber < 0 || deviceNumber >= kDeviceCount)
        return -1;
    std::unique_ptr<Candidate> candidate = findDevice(deviceNumber);
    if (!candidate)
        return -1;
    const std::string key = candidate->key();
    Table &t = table();
    {
        // A device that another thread is closing right now (a worker ending
        // while its window closes the port) is waited for briefly; a device
        // that is simply open stays refused.
        std::unique_lock lock(t.mutex);
        t.released.wait_for(lock, kReleaseWait, [&] { return !t.closingKeys.count(key); });
        if (!t.openKeys.insert(key).second)
            return -1; // already open in this process
    }
    std::unique_ptr<Device> device = candidate->open();
    if (!device) {
        releaseKey(key);
        return -1;
    }
    auto entry = std::make_shared<Entry>();
    entry->device = std::move(device);
    entry->key = key;
    std::lock_guard lock(t.mutex);
    const int handle = t.allocateHandle();
    t.entries.emplace(handle, std::move(entry));
    return handle;
}

int CloseDevice(int handle)
{
    std::shared_ptr<Entry> entry;
    Table &t = table();
    {
        std::lock_guard lock(t.mutex);
        const auto it = t.entries.find(handle);
        if (it == t.entries.end())
            return 0;
        entry = std::move(it->second);
        t.entries.erase(it);
        t.closingKeys.insert(entry->key);
        entry->closed = true;
    }
    // A call still running on the handle gives up as soon as it can; its
    // thread closes the device when it lets go of the entry. Without one,
    // the device is closed here, when `entry` goes.
    entry->device->abort();
    return 1;
}

int GetPrinterInternalID(int handle)
{
    return withDevice(handle, 0, [](Entry &e) { return e.device->internalId(); });
}

int uWrite(int handle, int /*pipe*/, const unsigned char *data, int count)
{
    if (count < 0 || (count > 0 && !data))
        return -1;
    return withDevice(handle, -1, [&](Entry &e) {
        return count == 0 ? 0 : e.device->write(data, count, e.timeouts);
    });
}

int uRead(int handle, int /*pipe*/, unsigned char *buffer, int count)
{
    if (count < 0 || (count > 0 && !buffer))
        return -1;
    return withDevice(handle, -1, [&](Entry &e) {
        return count == 0 ? 0 : e.device->read(buffer, count, e.timeouts);
    });
}

int GetSpecStatus(int handle, unsigned char *buffer, int length, int *count)
{
    if (count)
        *count = 0;
    if (!buffer || length < 4)
        return 0;
    return withDevice(handle, 0, [&](Entry &e) {
        unsigned char bytes[4];
        if (!e.device->status(bytes, e.timeouts))
            return 0;
        for (int i = 0; i < 4; ++i)
            buffer[i] = bytes[i];
        if (count)
            *count = 4;
        return 1;
    });
}

int SendSpecCommand(int handle, int code)
{
    if (code != 0xC0 && code != 0xC1)
        return 0;
    return withDevice(handle, 0, [&](Entry &e) { return e.device->special(code) ? 1 : 0; });
}

int SetUSBTimeouts(int handle, int writeTimeoutSeconds, int readTimeoutMs)
{
    return withDevice(handle, 0, [&](Entry &e) {
        // Negative values mean no waiting; the write time-out stays in int range.
        const long long writeMs = static_cast<long long>(writeTimeoutSeconds < 0 ? 0 : writeTimeoutSeconds) * 1000;
        e.timeouts.writeMs = writeMs > INT_MAX ? INT_MAX : static_cast<int>(writeMs);
        e.timeouts.readMs = readTimeoutMs < 0 ? 0 : readTimeoutMs;
        return 1;
    });
}

} // extern "C"
