#pragma once
// USB devices emulated with umockdev, for the tests of the libusb backend.
//
// The testbed fakes /sys and /dev/bus/usb; the node of every device answers
// the usbdevfs ioctls that libusb sends (claim, URBs, control requests) from
// the small printer model below, on umockdev's own thread. A program using
// this must run under umockdev-wrapper (tests/usb/CMakeLists.txt does that).
//
// Devices are named by their sysfs name: "1-2.3" is bus 1, port 2 of the root
// hub, port 3 of the hub there. Missing hubs are added on the way.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// One alternate setting of an interface; endpoints are bulk, by address
// (0x81: IN 1, 0x02: OUT 2).
struct UsbSetting {
    std::uint8_t interfaceClass = 7;
    std::vector<std::uint8_t> endpoints{0x81, 0x02};
};

struct UsbInterface {
    std::vector<UsbSetting> settings{UsbSetting{}};
};

struct UsbDeviceSpec {
    std::string sysName = "1-1";
    std::uint16_t vendor = 0x0dd4;
    std::uint16_t product = 0x0205;
    std::vector<UsbInterface> interfaces{UsbInterface{}};
    std::uint16_t maxPacket = 64; // of every bulk endpoint
    bool usblp = false;           // the kernel's printer driver holds the printer interfaces
};

// A control request as the device received it.
struct ControlRequest {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    bool operator==(const ControlRequest &) const = default;
};

// The device side. Everything is guarded by one mutex: the test thread sets
// the behaviour and reads what happened, umockdev's thread answers libusb.
class EmulatedUsbDevice {
public:
    EmulatedUsbDevice(const UsbDeviceSpec &layout, int devnum);
    ~EmulatedUsbDevice();
    EmulatedUsbDevice(const EmulatedUsbDevice &) = delete;
    EmulatedUsbDevice &operator=(const EmulatedUsbDevice &) = delete;

    const UsbDeviceSpec &layout() const { return m_spec; }
    int busNumber() const;
    int deviceNumber() const { return m_devnum; }
    std::string sysPath() const; // under /sys, as umockdev names it
    std::string node() const;    // /dev/bus/usb/BBB/DDD

    // ---- behaviour ----
    // Each bulk OUT URB completes after at most `bytes` (0: all it carries).
    void setOutChunk(int bytes);
    // The device takes `bytes` more and then NAKs every OUT packet (-1: no limit).
    void setOutBudget(long long bytes);
    // The next URB on `endpoint` (0: control) ends with a stall.
    void stallNext(std::uint8_t endpoint);
    // One burst of data for the host; it ends the IN transfer it lands in.
    void queueIn(const Bytes &burst);
    void setStatusBytes(const Bytes &four);
    // Another process holds the printer interface: claims fail with EBUSY.
    void setClaimedElsewhere(bool claimed);
    // Control requests stay unanswered while held.
    void setHoldControl(bool hold);
    // Gone from the bus: every ioctl on the open node fails with ENODEV.
    void setUnplugged(bool unplugged);

    // ---- what happened ----
    Bytes written() const;
    std::vector<ControlRequest> controls() const;
    // "DISCONNECT_CLAIM 0", "CLAIM 0", "RELEASE 0", "CONNECT 0",
    // "SETINTERFACE 0 1", "CLEAR_HALT 0x02", in order.
    std::vector<std::string> ioctls() const;
    bool driverBound() const;
    int urbsInFlight() const;  // submitted and not given back yet
    // Bulk URBs as submitted: endpoint and length.
    std::vector<std::pair<std::uint8_t, int>> bulkUrbs() const;

    bool handle(UMockdevIoctlClient *client); // umockdev's thread

private:
    struct Urb {
        UMockdevIoctlData *urb = nullptr;    // the client's usbdevfs_urb
        UMockdevIoctlData *buffer = nullptr; // its buffer
        std::uint8_t type = 0;
        std::uint8_t endpoint = 0;
        int length = 0;
        int actual = 0;
        int status = 0;
        bool done = false;
    };
    void progress(Urb &urb);
    void submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg);
    void dropUrbs();

    UsbDeviceSpec m_spec;
    int m_devnum;
    mutable std::mutex m_mutex;
    int m_outChunk = 0;
    long long m_outBudget = -1;
    std::vector<std::uint8_t> m_stallNext;
    std::deque<Bytes> m_in;
    Bytes m_status{0x00, 0x00, 0x00, 0x00};
    bool m_claimedElsewhere = false;
    bool m_unplugged = false;
    bool m_holdControl = false;
    bool m_driverBound;
    Bytes m_written;
    std::vector<ControlRequest> m_controls;
    std::vector<std::string> m_ioctls;
    std::deque<Urb> m_urbs;
    std::vector<std::pair<std::uint8_t, int>> m_bulkUrbs;
};

class EmulatedUsb {
public:
    // False (with the reason) when the program runs without umockdev's preload.
    static bool available(std::string *why);

    EmulatedUsb();
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb &) = delete;
    EmulatedUsb &operator=(const EmulatedUsb &) = delete;

    // Plugs a device in (hubs on its path too); it stays until unplug().
    EmulatedUsbDevice &plugIn(const UsbDeviceSpec &layout);
    // Takes it off the bus: its node fails with ENODEV, then it leaves sysfs.
    void unplug(EmulatedUsbDevice &device);
    // Unplugs every device (hubs stay), for a clean start.
    void unplugAll();

    // The umockdev root (its sys/ and dev/ are what the program sees).
    std::string rootDir() const;

private:
    void addHub(const std::string &sysName);
    void failOpenNodes(const std::string &node);
    std::string devPath(const std::string &sysName) const;

    UMockdevTestbed *m_testbed;
    std::vector<std::string> m_hubs;
    std::vector<std::unique_ptr<EmulatedUsbDevice>> m_devices;
    std::vector<UMockdevIoctlBase *> m_handlers; // one per device, same order
    std::vector<std::unique_ptr<EmulatedUsbDevice>> m_gone; // unplugged
    int m_nextHubNumber = 90;
};

} // namespace testsupport
