// The libusb backend: device n is the n-th interface of class 7 (printer) on
// the system, ordered by bus number, port path and interface number, so that
// a number keeps naming the same printer while nothing is plugged in or out.
//
// Transfers (docs/usb-protocol.md): bulk OUT for writes, bulk IN for reads,
// vendor control requests for the status bytes and the special commands.
// Each transfer runs on the calling thread as libusb's synchronous calls do,
// but through the asynchronous interface, so that closing the handle can
// cancel a transfer in flight instead of waiting for its time-out.

#include "UsbBackend.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include <libusb.h>

#include <dlfcn.h>

namespace veltar::qxusb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kPrinterClass = 7;
constexpr std::uint8_t kStatusRequestType = 0xC1;  // vendor, interface, device to host
constexpr std::uint8_t kStatusRequest = 0x01;
constexpr std::uint8_t kSpecialRequestType = 0x41; // vendor, interface, host to device

// libusb, opened (dlopen of libusb-1.0.so.0) when the first printer is looked
// for rather than mapped when a program starts: a program that never reaches
// a USB printer does not load it, nor the udev libraries it brings. The same
// library and calls as linking it would give.
#define VELTAR_LIBUSB_CALLS(X)                                                                   \
    X(alloc_transfer) X(cancel_transfer) X(claim_interface) X(clear_halt) X(close)                 \
    X(free_config_descriptor) X(free_device_list) X(free_transfer) X(get_active_config_descriptor) \
    X(get_bus_number) X(get_config_descriptor) X(get_device_address) X(get_device_descriptor)     \
    X(get_device_list) X(get_port_numbers) X(handle_events_completed) X(init) X(open)              \
    X(ref_device) X(release_interface) X(set_auto_detach_kernel_driver)                            \
    X(set_interface_alt_setting) X(submit_transfer) X(unref_device)

struct Libusb {
#define VELTAR_LIBUSB_POINTER(name) decltype(&libusb_##name) name = nullptr;
    VELTAR_LIBUSB_CALLS(VELTAR_LIBUSB_POINTER)
#undef VELTAR_LIBUSB_POINTER
};

// Loaded on the first call; null when the library or one of its calls
// cannot be found. Everything else that calls the library holds what a
// context gave, and a context is made only once it is loaded.
const Libusb *lib()
{
    static const Libusb loaded = [] {
        Libusb calls;
        void *library = ::dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return calls;
        bool found = true;
#define VELTAR_LIBUSB_FIND(name)                                                                     \
    calls.name = reinterpret_cast<decltype(calls.name)>(::dlsym(library, "libusb_" #name));          \
    found = found && calls.name;
        VELTAR_LIBUSB_CALLS(VELTAR_LIBUSB_FIND)
#undef VELTAR_LIBUSB_FIND
        return found ? calls : Libusb{};
    }();
    return loaded.init ? &loaded : nullptr;
}


// One context for the process, created on first use. A failed creation (no
// USB in a container, for instance; libusb missing) is retried on the next open.
libusb_context *context()
{
    static std::mutex mutex;
    static libusb_context *ctx = nullptr;
    std::lock_guard lock(mutex);
    if (!ctx) {
        if (!lib() || lib()->init(&ctx) != LIBUSB_SUCCESS)
            ctx = nullptr;
    }
    return ctx;
}

// libusb takes 0 as "no time-out": the shortest wait it can be given is 1 ms.
unsigned int libusbTimeout(long long ms)
{
    return ms < 1 ? 1u : ms > INT_MAX ? static_cast<unsigned int>(INT_MAX) : static_cast<unsigned int>(ms);
}

// The libusb error a finished transfer stands for, as libusb's synchronous
// calls give it.
int transferResult(const libusb_transfer &transfer)
{
    switch (transfer.status) {
    case LIBUSB_TRANSFER_COMPLETED: return LIBUSB_SUCCESS;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    case LIBUSB_TRANSFER_CANCELLED: return LIBUSB_ERROR_INTERRUPTED;
    default: return LIBUSB_ERROR_IO;
    }
}

void LIBUSB_CALL transferDone(libusb_transfer *transfer) { *static_cast<int *>(transfer->user_data) = 1; }

struct TransferDeleter {
    void operator()(libusb_transfer *transfer) const { lib()->free_transfer(transfer); }
};
using TransferPtr = std::unique_ptr<libusb_transfer, TransferDeleter>;

// What enumeration learns about one printer interface.
struct PrinterInterface {
    libusb_device *device = nullptr; // referenced by the list (or by the candidate)
    std::uint8_t bus = 0;
    std::uint8_t address = 0; // new each time the device is plugged in
    std::vector<std::uint8_t> ports;
    std::uint8_t interfaceNumber = 0;
    std::uint8_t alternateSetting = 0;
    std::uint8_t endpointOut = 0;
    std::uint8_t endpointIn = 0; // 0: a unidirectional printer
    int inPacketSize = 0;

    auto order() const { return std::tie(bus, ports, interfaceNumber); }
};

// Picks the setting of one interface that the printer is used through: the
// first printer-class setting with bulk endpoints both ways, else the first
// with a bulk OUT endpoint. False when the interface is no usable printer.
bool choosePrinterSetting(const libusb_interface &interface, PrinterInterface &out)
{
    bool found = false;
    for (int a = 0; a < interface.num_altsetting; ++a) {
        const libusb_interface_descriptor &setting = interface.altsetting[a];
        if (setting.bInterfaceClass != kPrinterClass)
            continue;
        PrinterInterface candidate = out;
        candidate.interfaceNumber = setting.bInterfaceNumber;
        candidate.alternateSetting = setting.bAlternateSetting;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor &endpoint = setting.endpoint[e];
            if ((endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK)
                continue;
            if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
                if (!candidate.endpointIn) {
                    candidate.endpointIn = endpoint.bEndpointAddress;
                    candidate.inPacketSize = endpoint.wMaxPacketSize & 0x7FF;
                }
            } else if (!candidate.endpointOut) {
                candidate.endpointOut = endpoint.bEndpointAddress;
            }
        }
        if (!candidate.endpointOut)
            continue;
        if (!found || (!out.endpointIn && candidate.endpointIn)) {
            out = candidate;
            found = true;
        }
        if (out.endpointIn)
            break;
    }
    return found;
}

std::vector<PrinterInterface> printerInterfaces(libusb_device **list, ssize_t count)
{
    std::vector<PrinterInterface> found;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device *device = list[i];
        libusb_config_descriptor *config = nullptr;
        if (lib()->get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS
            && lib()->get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS)
            continue;
        PrinterInterface base;
        base.device = device;
        base.bus = lib()->get_bus_number(device);
        base.address = lib()->get_device_address(device);
        std::uint8_t ports[8];
        const int depth = lib()->get_port_numbers(device, ports, sizeof ports);
        if (depth > 0)
            base.ports.assign(ports, ports + depth);
        for (int n = 0; n < config->bNumInterfaces; ++n) {
            PrinterInterface printer = base;
            if (choosePrinterSetting(config->interface[n], printer))
                found.push_back(std::move(printer));
        }
        lib()->free_config_descriptor(config);
    }
    std::sort(found.begin(), found.end(),
              [](const PrinterInterface &a, const PrinterInterface &b) { return a.order() < b.order(); });
    return found;
}

class LibusbDevice final : public Device {
public:
    LibusbDevice(libusb_device_handle *handle, const PrinterInterface &printer, int id)
        : m_handle(handle), m_printer(printer), m_id(id)
    {
        m_printer.device = nullptr; // only the handle is kept
    }

    ~LibusbDevice() override
    {
        lib()->release_interface(m_handle, m_printer.interfaceNumber); // re-attaches usblp
        lib()->close(m_handle);
    }

    int write(const unsigned char *data, int count, const Timeouts &timeouts) override
    {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeouts.writeMs);
        int done = 0;
        while (done < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 && done > 0)
                break;
            int transferred = 0;
            const int r = bulk(m_printer.endpointOut, const_cast<unsigned char *>(data) + done, count - done,
                               libusbTimeout(left), &transferred);
            done += transferred;
            if (r == LIBUSB_ERROR_PIPE)
                lib()->clear_halt(m_handle, m_printer.endpointOut);
            if (r != LIBUSB_SUCCESS || transferred == 0)
                break;
        }
        return done > 0 ? done : -1;
    }

    int read(unsigned char *buffer, int count, const Timeouts &timeouts) override
    {
        if (!m_printer.endpointIn)
            return -1;
        if (m_pending.empty()) {
            // A transfer shorter than the device's packets could overflow:
            // ask for whole packets and keep what the caller has no room for.
            long long size = count;
            if (m_printer.inPacketSize > 0)
                size = (size + m_printer.inPacketSize - 1) / m_printer.inPacketSize * m_printer.inPacketSize;
            size = std::min<long long>(size, INT_MAX);
            m_buffer.resize(static_cast<std::size_t>(size));
            int transferred = 0;
            const int r = bulk(m_printer.endpointIn, m_buffer.data(), static_cast<int>(size),
                               libusbTimeout(timeouts.readMs), &transferred);
            if (r == LIBUSB_ERROR_PIPE)
                lib()->clear_halt(m_handle, m_printer.endpointIn);
            if (transferred <= 0)
                return r == LIBUSB_SUCCESS || r == LIBUSB_ERROR_TIMEOUT ? 0 : -1;
            m_pending.assign(m_buffer.begin(), m_buffer.begin() + transferred);
        }
        const int n = static_cast<int>(std::min<std::size_t>(m_pending.size(), static_cast<std::size_t>(count)));
        std::memcpy(buffer, m_pending.data(), static_cast<std::size_t>(n));
        m_pending.erase(m_pending.begin(), m_pending.begin() + n);
        return n;
    }

    bool status(unsigned char out[4], const Timeouts &timeouts) override
    {
        int transferred = 0;
        return control(kStatusRequestType, kStatusRequest, out, 4, &transferred, timeouts.readMs) == LIBUSB_SUCCESS
            && transferred == 4;
    }

    bool special(int code) override
    {
        int transferred = 0;
        return control(kSpecialRequestType, static_cast<std::uint8_t>(code), nullptr, 0, &transferred)
            == LIBUSB_SUCCESS;
    }

    // Cancels the transfer in flight (another thread waits in run()); the
    // calls that would follow on this device do not start.
    void abort() override
    {
        std::lock_guard lock(m_flightMutex);
        m_aborted = true;
        if (m_inFlight)
            lib()->cancel_transfer(m_inFlight);
    }

    int internalId() override { return m_id; }

private:
    int bulk(std::uint8_t endpoint, unsigned char *data, int length, unsigned int timeoutMs, int *transferred)
    {
        *transferred = 0;
        TransferPtr transfer(lib()->alloc_transfer(0));
        if (!transfer)
            return LIBUSB_ERROR_NO_MEM;
        libusb_fill_bulk_transfer(transfer.get(), m_handle, endpoint, data, length, nullptr, nullptr, timeoutMs);
        const int r = run(*transfer);
        *transferred = transfer->actual_length;
        return r;
    }

    // A vendor request on the printer interface; data holds length bytes
    // (filled for a request to the host).
    int control(std::uint8_t requestType, std::uint8_t request, unsigned char *data, std::uint16_t length,
                int *transferred, int timeoutMs = kControlTimeoutMs)
    {
        *transferred = 0;
        TransferPtr transfer(lib()->alloc_transfer(0));
        if (!transfer)
            return LIBUSB_ERROR_NO_MEM;
        std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
        libusb_fill_control_setup(buffer.data(), requestType, request, 0, m_printer.interfaceNumber, length);
        // libusb takes 0 as "no time-out": the shortest wait is 1 ms.
        libusb_fill_control_transfer(transfer.get(), m_handle, buffer.data(), nullptr, nullptr,
                                     static_cast<unsigned>(timeoutMs > 0 ? timeoutMs : 1));
        const int r = run(*transfer);
        *transferred = transfer->actual_length;
        if (data && *transferred > 0)
            std::memcpy(data, libusb_control_transfer_get_data(transfer.get()), static_cast<std::size_t>(*transferred));
        return r;
    }

    // Submits the transfer and handles libusb's events on this thread until
    // it has ended, as libusb's synchronous calls do.
    int run(libusb_transfer &transfer)
    {
        int completed = 0;
        transfer.user_data = &completed;
        transfer.callback = transferDone;
        {
            std::lock_guard lock(m_flightMutex);
            if (m_aborted)
                return LIBUSB_ERROR_INTERRUPTED;
            const int r = lib()->submit_transfer(&transfer);
            if (r != LIBUSB_SUCCESS)
                return r;
            m_inFlight = &transfer;
        }
        while (!completed) {
            const int r = lib()->handle_events_completed(m_context, &completed);
            if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED)
                lib()->cancel_transfer(&transfer); // and wait for it to end
        }
        {
            std::lock_guard lock(m_flightMutex);
            m_inFlight = nullptr;
        }
        return transferResult(transfer);
    }

    libusb_context *m_context = context();
    libusb_device_handle *m_handle;
    PrinterInterface m_printer;
    int m_id;
    std::mutex m_flightMutex;          // guards the two below; abort() may come from any thread
    libusb_transfer *m_inFlight = nullptr;
    bool m_aborted = false;
    std::vector<unsigned char> m_buffer;
    std::vector<unsigned char> m_pending; // read from the device, not yet given out
};

class LibusbCandidate final : public Candidate {
public:
    explicit LibusbCandidate(const PrinterInterface &printer) : m_printer(printer)
    {
        lib()->ref_device(m_printer.device);
    }
    ~LibusbCandidate() override { lib()->unref_device(m_printer.device); }

    // The port path and interface, and the address: a printer plugged in
    // again on the same port is a new device, free to open while a handle on
    // the one that went is still to be closed.
    std::string key() const override
    {
        std::string key = "usb:" + std::to_string(m_printer.bus) + "-";
        for (std::size_t i = 0; i < m_printer.ports.size(); ++i)
            key += (i ? "." : "") + std::to_string(m_printer.ports[i]);
        return key + ":" + std::to_string(m_printer.interfaceNumber) + "@" + std::to_string(m_printer.address);
    }

    std::unique_ptr<Device> open() override
    {
        libusb_device_descriptor descriptor{};
        if (lib()->get_device_descriptor(m_printer.device, &descriptor) != LIBUSB_SUCCESS)
            return nullptr;
        libusb_device_handle *handle = nullptr;
        if (lib()->open(m_printer.device, &handle) != LIBUSB_SUCCESS)
            return nullptr;
        // Not every platform can detach the kernel's driver; the claim then tells.
        lib()->set_auto_detach_kernel_driver(handle, 1);
        // A claim fails (busy) when another process holds the interface.
        if (lib()->claim_interface(handle, m_printer.interfaceNumber) != LIBUSB_SUCCESS) {
            lib()->close(handle);
            return nullptr;
        }
        if (m_printer.alternateSetting != 0
            && lib()->set_interface_alt_setting(handle, m_printer.interfaceNumber, m_printer.alternateSetting)
                != LIBUSB_SUCCESS) {
            lib()->release_interface(handle, m_printer.interfaceNumber);
            lib()->close(handle);
            return nullptr;
        }
        const int id = static_cast<int>(static_cast<std::uint32_t>(descriptor.idVendor) << 16 | descriptor.idProduct);
        return std::make_unique<LibusbDevice>(handle, m_printer, id);
    }

private:
    PrinterInterface m_printer;
};

} // namespace

std::unique_ptr<Candidate> findLibusbDevice(int deviceNumber)
{
    libusb_context *ctx = context();
    if (!ctx)
        return nullptr;
    libusb_device **list = nullptr;
    const ssize_t count = lib()->get_device_list(ctx, &list);
    if (count < 0)
        return nullptr;
    std::unique_ptr<Candidate> candidate;
    const std::vector<PrinterInterface> printers = printerInterfaces(list, count);
    if (deviceNumber >= 0 && static_cast<std::size_t>(deviceNumber) < printers.size())
        candidate = std::make_unique<LibusbCandidate>(printers[static_cast<std::size_t>(deviceNumber)]);
    lib()->free_device_list(list, 1);
    return candidate;
}

} // namespace veltar::qxusb
