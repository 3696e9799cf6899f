// umockdev's headers come first: GLib and Qt must not meet in one file.
#include <umockdev.h>

#include "EmulatedUsb.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <climits>
#include <unistd.h>
#include <sys/ioctl.h>

namespace testsupport {
namespace {

// The kernel's "descriptors" file: the device descriptor, then the one
// configuration with its interfaces and bulk endpoints.
Bytes descriptors(const UsbDeviceSpec &layout, std::uint8_t deviceClass)
{
    // Built before its header, because the header carries the total length of everything that
    // follows it.
    Bytes config;
    for (std::size_t n = 0; n < layout.interfaces.size(); ++n) {
        const auto &settings = layout.interfaces[n].settings;
        for (std::size_t a = 0; a < settings.size(); ++a) {
            const UsbSetting &s = settings[a];
            // The interface number and the alternate setting are simply the positions in the two
            // lists, so the order in the spec decides them.
            const Bytes interface{9, 0x04, std::uint8_t(n), std::uint8_t(a), std::uint8_t(s.endpoints.size()),
                                  s.interfaceClass, 1, 2, 0};
            config.insert(config.end(), interface.begin(), interface.end());
            for (const std::uint8_t address : s.endpoints) {
                // The packet size goes low byte first: 512 becomes 0x00, 0x02.
                const Bytes endpoint{7, 0x05, address, 0x02, std::uint8_t(layout.maxPacket & 0xFF),
                                     std::uint8_t(layout.maxPacket >> 8), 0};
                config.insert(config.end(), endpoint.begin(), endpoint.end());
            }
        }
    }
    // The 9 is the header's own length. One interface with one setting and two endpoints gives 9 +
    // 2 * 7 = 23 bytes, so the total is 32.
    const std::size_t total = config.size() + 9;
    const Bytes head{9, 0x02, std::uint8_t(total & 0xFF), std::uint8_t(total >> 8),
                     std::uint8_t(layout.interfaces.size()), 1, 0, 0xC0, 50};
    Bytes all{18, 0x01, 0x00, 0x02, deviceClass, 0, 0, 64,
              std::uint8_t(layout.vendor & 0xFF), std::uint8_t(layout.vendor >> 8),
              std::uint8_t(layout.product & 0xFF), std::uint8_t(layout.product >> 8),
              0x00, 0x01, 1, 2, 3, 1};
    all.insert(all.end(), head.begin(), head.end());
    all.insert(all.end(), config.begin(), config.end());
    return all;
}

// Two digits for each byte without separators, so {9, 2} becomes "0902". The buffer holds the two
// digits and the closing zero.
std::string hex(const Bytes &bytes)
{
    std::string out;
    char b[3];
    for (const std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        out += b;
    }
    return out;
}

// A format with one conversion ignores b. The result is cut at 63 characters, so a longer format
// needs a larger buffer.
std::string format(const char *fmt, unsigned a, unsigned b = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

int busOf(const std::string &sysName)
{
    // atoi stops at the first character that is no digit: "1-2.3" gives 1, and "usb1" gives 1 once
    // its prefix is skipped.
    return std::atoi(sysName.c_str() + (sysName.rfind("usb", 0) == 0 ? 3 : 0));
}

// "1-2.3" -> "1-2"; "1-2" -> "usb1"; "usb1" -> "".
std::string parentOf(const std::string &sysName)
{
    if (sysName.rfind("usb", 0) == 0)
        return {};
    // The last dot counts, so "1-2.3.4" lies below "1-2.3".
    const std::size_t dot = sysName.rfind('.');
    if (dot != std::string::npos)
        return sysName.substr(0, dot);
    return "usb" + sysName.substr(0, sysName.find('-'));
}

// Relative to /dev: bus 1 and device 5 give "bus/usb/001/005". The record uses this form for its N
// line, while callers that open the node put /dev/ in front.
std::string node(int bus, int devnum)
{
    char path[32];
    std::snprintf(path, sizeof path, "bus/usb/%03d/%03d", bus, devnum);
    return path;
}

// The umockdev record of one USB device (and, for a printer, its interfaces
// as the port diagnosis reads them).
std::string record(const std::string &devPath, const std::string &sysName, int devnum, const UsbDeviceSpec &layout,
                   std::uint8_t deviceClass)
{
    const int bus = busOf(sysName);
    // The doubled backslashes put a literal \n into the record, which umockdev turns into the line
    // end of the attribute's value. The empty line at the end closes the device's block.
    std::string r = "P: " + devPath + "\nN: " + node(bus, devnum) + "\n"
        + "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
        + format("E: BUSNUM=%03u\nE: DEVNUM=%03u\n", unsigned(bus), unsigned(devnum))
        + "E: DEVNAME=/dev/" + node(bus, devnum) + "\n"
        + format("A: busnum=%u\\n\nA: devnum=%u\\n\n", unsigned(bus), unsigned(devnum))
        + "A: speed=480\\n\nA: bConfigurationValue=1\\n\n"
        + format("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", layout.vendor, layout.product)
        + "H: descriptors=" + hex(descriptors(layout, deviceClass)) + "\n\n";
    for (std::size_t n = 0; n < layout.interfaces.size(); ++n) {
        // Each interface needs at least one setting, as front() has no meaning on an empty list.
        const UsbSetting &first = layout.interfaces[n].settings.front();
        r += "P: " + devPath + "/" + sysName + format(":1.%u", unsigned(n)) + "\n"
            + "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n"
            + format("A: bInterfaceClass=%02x\\n\nA: bInterfaceNumber=%02x\\n\n", first.interfaceClass, unsigned(n));
        if (layout.usblp && first.interfaceClass == 7)
            r += "E: DRIVER=usblp\nL: driver=../../../../../bus/usb/drivers/usblp\n";
        r += "\n";
    }
    return r;
}

// FALSE tells umockdev that the ioctl was not handled here. The device comes as a raw pointer, so
// it must outlive every client that can still send ioctls.
gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer device)
{
    return static_cast<EmulatedUsbDevice *>(device)->handle(client) ? TRUE : FALSE;
}

// A result of -1 goes with an errno value in error; success passes 0 for both.
void complete(UMockdevIoctlClient *client, long result, int error)
{
    umockdev_ioctl_client_complete(client, result, error);
}

// The value an ioctl's argument points at (a copy synced back on completion).
UMockdevIoctlData *pointee(UMockdevIoctlData *arg, std::size_t size)
{
    // The caller owns the returned reference and must drop it, except for URBs, which keep theirs
    // until they are reaped or dropped.
    return umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
}

} // namespace

// ---- the device -------------------------------------------------------------

EmulatedUsbDevice::EmulatedUsbDevice(const UsbDeviceSpec &layout, int devnum)
    : m_spec(layout), m_devnum(devnum), m_driverBound(layout.usblp)
{
}

// URBs that were never reaped still hold umockdev references.
EmulatedUsbDevice::~EmulatedUsbDevice() { dropUrbs(); }

int EmulatedUsbDevice::busNumber() const { return busOf(m_spec.sysName); }

std::string EmulatedUsbDevice::node() const { return "/dev/" + testsupport::node(busNumber(), m_devnum); }

// A positive value ends each OUT URB short after that many bytes: with 64, a URB of 100 bytes
// completes with 64. Zero or less sets no limit.
void EmulatedUsbDevice::setOutChunk(int bytes)
{
    std::lock_guard lock(m_mutex);
    m_outChunk = bytes;
}

// The bytes the device still takes over all OUT URBs together; a negative value means no limit.
// Once it is used up, URBs stay pending until a new budget is set and the host reaps again.
void EmulatedUsbDevice::setOutBudget(long long bytes)
{
    std::lock_guard lock(m_mutex);
    m_outBudget = bytes;
}

// Each entry fails one URB and is then used up, so two stalls in a row need two calls. Endpoint 0
// stands for control transfers.
void EmulatedUsbDevice::stallNext(std::uint8_t endpoint)
{
    std::lock_guard lock(m_mutex);
    m_stallNext.push_back(endpoint);
}

// Bursts are never joined: one IN URB gets bytes from one burst only, even when it has room for
// more.
void EmulatedUsbDevice::queueIn(const Bytes &burst)
{
    std::lock_guard lock(m_mutex);
    m_in.push_back(burst);
}

void EmulatedUsbDevice::setStatusBytes(const Bytes &four)
{
    std::lock_guard lock(m_mutex);
    m_status = four;
}

void EmulatedUsbDevice::setClaimedElsewhere(bool claimed)
{
    std::lock_guard lock(m_mutex);
    m_claimedElsewhere = claimed;
}

// Only sets the flag. Pending URBs are dropped by the next ioctl, which fails with ENODEV like all
// that follow.
void EmulatedUsbDevice::setUnplugged(bool unplugged)
{
    std::lock_guard lock(m_mutex);
    m_unplugged = unplugged;
}

Bytes EmulatedUsbDevice::written() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

std::vector<ControlRequest> EmulatedUsbDevice::controls() const
{
    std::lock_guard lock(m_mutex);
    return m_controls;
}

std::vector<std::string> EmulatedUsbDevice::ioctls() const
{
    std::lock_guard lock(m_mutex);
    return m_ioctls;
}

bool EmulatedUsbDevice::driverBound() const
{
    std::lock_guard lock(m_mutex);
    return m_driverBound;
}

// URBs advance only during a submit or a reap, so one that could finish by now still counts until
// the host's next call.
int EmulatedUsbDevice::urbsInFlight() const
{
    std::lock_guard lock(m_mutex);
    return int(std::count_if(m_urbs.begin(), m_urbs.end(), [](const Urb &u) { return !u.done; }));
}

std::vector<std::pair<std::uint8_t, int>> EmulatedUsbDevice::bulkUrbs() const
{
    std::lock_guard lock(m_mutex);
    return m_bulkUrbs;
}

// Control URBs submitted while this is set stay pending; after it is cleared, the next reap
// completes them. A stalled one completes regardless.
void EmulatedUsbDevice::setHoldControl(bool hold)
{
    std::lock_guard lock(m_mutex);
    m_holdControl = hold;
}

// Takes no lock itself, because handle() calls it with the mutex already held.
void EmulatedUsbDevice::dropUrbs()
{
    for (Urb &u : m_urbs) {
        if (u.buffer)
            umockdev_ioctl_data_unref(u.buffer);
        umockdev_ioctl_data_unref(u.urb);
    }
    m_urbs.clear();
}

// Moves one URB on as far as the device's state allows.
void EmulatedUsbDevice::progress(Urb &u)
{
    // A finished URB keeps its result; without this a stalled or discarded one would still move
    // data.
    if (u.done)
        return;
    if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
        u.done = !m_holdControl;
        return;
    }
    if (u.endpoint & 0x80) {
        if (m_in.empty())
            return; // NAK: nothing for the host yet
        Bytes &burst = m_in.front();
        // A burst of 10 bytes read with a length of 4 gives 4 now and leaves 6 at the front for
        // the next IN URB.
        const int n = std::min(int(burst.size()), u.length);
        std::memcpy(u.buffer->data, burst.data(), std::size_t(n));
        burst.erase(burst.begin(), burst.begin() + n);
        if (burst.empty())
            m_in.pop_front();
        u.actual = n;
        u.done = true;
        return;
    }
    // With length 100, chunk 64 and budget 40, the first pass takes 40 and the URB stays pending.
    // After a new budget of 50 the next pass takes 64 - 40 = 24, which reaches the chunk and
    // completes the URB with 64 bytes, leaving a budget of 26.
    long long take = u.length - u.actual;
    if (m_outChunk > 0)
        take = std::min<long long>(take, m_outChunk - u.actual);
    if (m_outBudget >= 0)
        take = std::min(take, m_outBudget);
    const std::uint8_t *data = u.buffer->data + u.actual;
    m_written.insert(m_written.end(), data, data + take);
    u.actual += int(take);
    if (m_outBudget >= 0)
        m_outBudget -= take;
    u.done = u.actual == u.length || (m_outChunk > 0 && u.actual >= m_outChunk);
}

void EmulatedUsbDevice::submit(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    Urb u;
    // This reference is kept in the list, since the result is written into the same URB when it is
    // reaped.
    u.urb = pointee(arg, sizeof(usbdevfs_urb));
    auto *urb = reinterpret_cast<usbdevfs_urb *>(u.urb->data);
    if (urb->buffer_length > 0)
        u.buffer = umockdev_ioctl_data_resolve(u.urb, offsetof(usbdevfs_urb, buffer), std::size_t(urb->buffer_length),
                                               nullptr);
    u.type = urb->type;
    u.endpoint = urb->endpoint;
    u.length = urb->buffer_length;
    // Noted before the stall check, so stalled transfers are listed too.
    if (u.type == USBDEVFS_URB_TYPE_BULK)
        m_bulkUrbs.emplace_back(u.endpoint, u.length);

    const auto stall = std::find(m_stallNext.begin(), m_stallNext.end(),
                                 u.type == USBDEVFS_URB_TYPE_CONTROL ? 0 : u.endpoint);
    if (stall != m_stallNext.end()) {
        m_stallNext.erase(stall);
        // The submit itself still succeeds; the host sees the stall only as the status of the
        // reaped URB.
        u.status = -EPIPE;
        u.done = true;
    } else if (u.type == USBDEVFS_URB_TYPE_CONTROL && u.buffer && u.length >= 8) {
        // The first 8 bytes are the setup packet, with its 16-bit fields low byte first: bytes 4
        // and 0 at the end mean a length of 4. The data follows in the same buffer.
        const std::uint8_t *setup = u.buffer->data;
        ControlRequest c;
        c.requestType = setup[0];
        c.request = setup[1];
        c.value = std::uint16_t(setup[2] | setup[3] << 8);
        c.index = std::uint16_t(setup[4] | setup[5] << 8);
        c.length = std::uint16_t(setup[6] | setup[7] << 8);
        m_controls.push_back(c);
        if (c.requestType == 0xC1 && c.request == 0x01) {
            // The smallest of what was asked for, what there is and what fits. For a length of 4,
            // four status bytes and a buffer of 12 that is 4. The actual length leaves out the
            // setup packet.
            const int n = std::min<int>({int(c.length), int(m_status.size()), u.length - 8});
            std::memcpy(u.buffer->data + 8, m_status.data(), std::size_t(n));
            u.actual = n;
        }
    }
    m_urbs.push_back(u);
    // Works on the stored copy, as changes to the local one would be lost.
    progress(m_urbs.back());
    complete(client, 0, 0);
}

void EmulatedUsbDevice::reap(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    // Input, budget or the hold on control transfers may have changed since the URBs were
    // submitted, and nothing else moves them on.
    for (Urb &u : m_urbs)
        progress(u);
    // The list is in order of submission, so the oldest finished URB goes first, even past older
    // ones still pending.
    const auto done = std::find_if(m_urbs.begin(), m_urbs.end(), [](const Urb &u) { return u.done; });
    if (done == m_urbs.end()) {
        // The waiting form of the request gets this answer too, so no reap ever blocks while the
        // mutex is held.
        complete(client, -1, EAGAIN);
        return;
    }
    auto *urb = reinterpret_cast<usbdevfs_urb *>(done->urb->data);
    urb->actual_length = done->actual;
    urb->status = done->status;
    UMockdevIoctlData *out = pointee(arg, sizeof(void *));
    // Hands the host the address of its own URB, by which it knows the transfer. The result fields
    // are filled in before this, and the references are dropped only afterwards.
    umockdev_ioctl_data_set_ptr(out, 0, done->urb);
    umockdev_ioctl_data_unref(out);
    if (done->buffer)
        umockdev_ioctl_data_unref(done->buffer);
    umockdev_ioctl_data_unref(done->urb);
    m_urbs.erase(done);
    complete(client, 0, 0);
}

void EmulatedUsbDevice::discard(UMockdevIoctlClient *client, UMockdevIoctlData *arg)
{
    // The argument is the URB's address in the client and is only compared, so it isn't resolved.
    const gulong address = *reinterpret_cast<const gulong *>(arg->data);
    for (Urb &u : m_urbs) {
        if (u.urb->client_addr == address && !u.done) {
            // The URB stays in the list: the host must still reap it and then finds this status.
            u.status = -ENOENT;
            u.done = true;
            complete(client, 0, 0);
            return;
        }
    }
    // Unknown, or already finished and only waiting to be reaped.
    complete(client, -1, EINVAL);
}

bool EmulatedUsbDevice::handle(UMockdevIoctlClient *client)
{
    // Held for the whole request; submit, reap, discard and progress rely on it and take no lock
    // of their own.
    std::lock_guard lock(m_mutex);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    // Comes before the switch, so that no request can succeed on a device that is gone.
    if (m_unplugged) {
        dropUrbs();
        complete(client, -1, ENODEV);
        return true;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData *caps = pointee(arg, sizeof(std::uint32_t));
        *reinterpret_cast<std::uint32_t *>(caps->data) = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM
            | USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        umockdev_ioctl_data_unref(caps);
        complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        UMockdevIoctlData *d = pointee(arg, sizeof(usbdevfs_disconnect_claim));
        const auto *claim = reinterpret_cast<const usbdevfs_disconnect_claim *>(d->data);
        // Copied out, because the memory belongs to d and may go with the reference.
        const unsigned interface = claim->interface;
        umockdev_ioctl_data_unref(d);
        if (m_claimedElsewhere) {
            complete(client, -1, EBUSY);
            return true;
        }
        // Noted only once accepted, so a refused claim leaves no trace in the list. This request
        // succeeds even while the driver is bound and unbinds it in the same step.
        m_ioctls.push_back(format("DISCONNECT_CLAIM %u", interface));
        m_driverBound = false;
        complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData *d = pointee(arg, sizeof(unsigned));
        const unsigned value = *reinterpret_cast<const unsigned *>(d->data);
        umockdev_ioctl_data_unref(d);
        // Unlike DISCONNECT_CLAIM, a plain claim fails while the driver is bound; the host must
        // disconnect it first.
        if (request == USBDEVFS_CLAIMINTERFACE && (m_claimedElsewhere || m_driverBound)) {
            complete(client, -1, EBUSY);
            return true;
        }
        m_ioctls.push_back(request == USBDEVFS_CLAIMINTERFACE     ? format("CLAIM %u", value)
                               : request == USBDEVFS_RELEASEINTERFACE ? format("RELEASE %u", value)
                                                                      : format("CLEAR_HALT 0x%02x", value));
        complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_SETINTERFACE: {
        UMockdevIoctlData *d = pointee(arg, sizeof(usbdevfs_setinterface));
        const auto *set = reinterpret_cast<const usbdevfs_setinterface *>(d->data);
        m_ioctls.push_back(format("SETINTERFACE %u %u", set->interface, set->altsetting));
        umockdev_ioctl_data_unref(d);
        complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData *d = pointee(arg, sizeof(usbdevfs_ioctl));
        const auto *io = reinterpret_cast<const usbdevfs_ioctl *>(d->data);
        const int interface = io->ifno;
        const int code = io->ioctl_code;
        umockdev_ioctl_data_unref(d);
        if (code == int(USBDEVFS_CONNECT)) {
            m_ioctls.push_back(format("CONNECT %u", unsigned(interface)));
            // Connecting binds a driver only if the device was described with usblp; otherwise the
            // call succeeds and changes nothing.
            m_driverBound = m_spec.usblp;
            complete(client, 0, 0);
        } else if (code == int(USBDEVFS_DISCONNECT)) {
            m_ioctls.push_back(format("DISCONNECT %u", unsigned(interface)));
            const bool wasBound = m_driverBound;
            m_driverBound = false;
            // With no driver bound the request is still noted, but fails with ENODATA.
            complete(client, wasBound ? 0 : -1, wasBound ? 0 : ENODATA);
        } else {
            complete(client, -1, ENOTTY);
        }
        return true;
    }
    case USBDEVFS_SUBMITURB:
        submit(client, arg);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        reap(client, arg);
        return true;
    case USBDEVFS_DISCARDURB:
        discard(client, arg);
        return true;
    default:
        return false;
    }
}

// ---- the testbed ------------------------------------------------------------

bool EmulatedUsb::available(std::string *why)
{
    // A preload library takes effect only at the start of a process, so this can be tested but not
    // made up for here.
    const char *preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "umockdev-preload"))
        return true;
    if (why)
        *why = "not run under umockdev-wrapper (LD_PRELOAD has no libumockdev-preload)";
    return false;
}

EmulatedUsb::EmulatedUsb() : m_testbed(umockdev_testbed_new())
{
    if (!m_testbed)
        throw std::runtime_error("umockdev testbed not created");
}

EmulatedUsb::~EmulatedUsb()
{
    // Unplugging still works on the testbed, so it must come before the last reference goes.
    unplugAll();
    g_object_unref(m_testbed);
}

std::string EmulatedUsb::rootDir() const
{
    gchar *dir = umockdev_testbed_get_root_dir(m_testbed);
    // Copied, because the returned string belongs to the caller and is freed next.
    std::string result = dir;
    g_free(dir);
    return result;
}

std::string EmulatedUsb::devPath(const std::string &sysName) const
{
    const std::string parent = parentOf(sysName);
    // Climbs to the root hub and builds the path on the way back: "1-2.3" gives
    // "/devices/usb1/1-2/1-2.3".
    return (parent.empty() ? std::string("/devices") : devPath(parent)) + "/" + sysName;
}

void EmulatedUsb::addHub(const std::string &sysName)
{
    // The empty name, the parent of a root hub, ends the recursion; a hub already present is not
    // added twice.
    if (sysName.empty() || std::find(m_hubs.begin(), m_hubs.end(), sysName) != m_hubs.end())
        return;
    // Parents go in first, so "1-2" brings "usb1" with it when that is missing.
    addHub(parentOf(sysName));
    UsbDeviceSpec hub;
    hub.sysName = sysName;
    hub.vendor = 0x1d6b;
    hub.product = 0x0002;
    hub.interfaces = {UsbInterface{{UsbSetting{9, {0x81}}}}};
    const int devnum = sysName.rfind("usb", 0) == 0 ? 1 : m_nextHubNumber++;
    const std::string text = record(devPath(sysName), sysName, devnum, hub, 9);
    if (!umockdev_testbed_add_from_string(m_testbed, text.c_str(), nullptr))
        throw std::runtime_error("umockdev did not take the hub " + sysName);
    m_hubs.push_back(sysName);
}

EmulatedUsbDevice &EmulatedUsb::plugIn(const UsbDeviceSpec &layout)
{
    // Static, so the numbers also run on across several testbeds in one process.
    static int nextDevnum = 2; // the kernel numbers devices on, never reusing one soon
    addHub(parentOf(layout.sysName));
    auto device = std::make_unique<EmulatedUsbDevice>(layout, nextDevnum++);
    // The node answers before the device is announced, so that an open on
    // its arrival works.
    UMockdevIoctlBase *handler = umockdev_ioctl_base_new();
    // The pointer stays valid when the unique_ptr moves into m_devices and later into m_gone, as
    // the device itself doesn't move.
    g_signal_connect_after(handler, "handle-ioctl", G_CALLBACK(onIoctl), device.get());
    GError *error = nullptr;
    if (!umockdev_testbed_attach_ioctl(m_testbed, device->node().c_str(), handler, &error)) {
        // Copied before g_clear_error frees it.
        const std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        g_object_unref(handler);
        throw std::runtime_error("umockdev did not attach " + device->node() + ": " + message);
    }
    const std::string text = record(devPath(layout.sysName), layout.sysName, device->deviceNumber(), layout, 0);
    if (!umockdev_testbed_add_from_string(m_testbed, text.c_str(), nullptr))
        throw std::runtime_error("umockdev did not take the device " + layout.sysName);
    m_devices.push_back(std::move(device));
    // Pushed together with the device: both lists share their indexes, and unplug finds the
    // handler by the device's position.
    m_handlers.push_back(handler);
    return *m_devices.back();
}

std::string EmulatedUsbDevice::sysPath() const
{
    std::string path = m_spec.sysName;
    // Puts one parent at a time in front: "1-2.3" becomes "1-2/1-2.3", then "usb1/1-2/1-2.3".
    for (std::string p = testsupport::parentOf(path); !p.empty(); p = testsupport::parentOf(p))
        path = p + "/" + path;
    return "/sys/devices/" + path;
}

void EmulatedUsb::unplug(EmulatedUsbDevice &device)
{
    const auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const auto &d) { return d.get() == &device; });
    // A device unplugged before is no longer in the list, so a second call does nothing.
    if (it == m_devices.end())
        return;
    const std::size_t i = std::size_t(it - m_devices.begin());
    // Set before the open nodes start to fail, so that an ioctl sent in answer to POLLERR already
    // gets ENODEV.
    device.setUnplugged(true);
    failOpenNodes(device.node());
    const std::string path = device.sysPath();
    // Sent while the device is still in sysfs; its interfaces are removed next, and the device
    // itself after them.
    umockdev_testbed_uevent(m_testbed, path.c_str(), "remove");
    for (std::size_t n = 0; n < device.layout().interfaces.size(); ++n)
        umockdev_testbed_remove_device(m_testbed, (path + "/" + device.layout().sysName + format(":1.%u", unsigned(n))).c_str());
    umockdev_testbed_remove_device(m_testbed, path.c_str());
    // umockdev leaves the links in /sys/bus/usb/devices behind; a device
    // plugged in again under the same name needs them gone.
    gchar *sys = umockdev_testbed_get_sys_dir(m_testbed);
    const std::string links = std::string(sys) + "/bus/usb/devices/";
    g_free(sys);
    std::remove((links + device.layout().sysName).c_str());
    for (std::size_t n = 0; n < device.layout().interfaces.size(); ++n)
        std::remove((links + device.layout().sysName + format(":1.%u", unsigned(n))).c_str());
    umockdev_testbed_detach_ioctl(m_testbed, device.node().c_str(), nullptr);
    // A handle on the device may still send ioctls over its connection:
    // the device stays to answer them with ENODEV.
    g_object_unref(m_handlers[i]);
    m_handlers.erase(m_handlers.begin() + std::ptrdiff_t(i));
    // Moving the owner keeps the caller's reference valid. Only the emptied slot is erased.
    m_gone.push_back(std::move(*it));
    m_devices.erase(it);
}

// The kernel marks an open usbfs node with POLLERR when its device goes; that
// is what makes libusb give up the transfers in flight. umockdev's node is a
// plain file, always ready: each descriptor open on it becomes the write end
// of a pipe without reader, which polls as POLLERR. umockdev routes ioctls by
// descriptor number, so they still reach the device (and fail with ENODEV).
void EmulatedUsb::failOpenNodes(const std::string &node)
{
    // Opens under /dev are redirected into the testbed's folder, so the descriptor's link shows
    // that path.
    const std::string target = rootDir() + node;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return;
    // Collected first and replaced after closedir, because opening and closing descriptors would
    // change the folder being read.
    std::vector<int> found;
    while (const dirent *entry = readdir(fds)) {
        char link[PATH_MAX];
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        // readlink writes no closing zero, so the length makes the string. Entries that are no
        // links, such as "..", give -1 and are passed over.
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n > 0 && std::string(link, std::size_t(n)) == target)
            found.push_back(std::atoi(entry->d_name));
    }
    closedir(fds);
    for (const int fd : found) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            continue;
        // With the read end closed, the write end has no reader and polls as POLLERR.
        close(ends[0]);
        // Replaces the open file in one step and keeps the descriptor's number. The close-on-exec
        // flag must be given again, as a duplicate doesn't inherit it.
        dup3(ends[1], fd, O_CLOEXEC);
        close(ends[1]);
    }
}

void EmulatedUsb::unplugAll()
{
    // Each unplug takes its device off the list, which ends the loop.
    while (!m_devices.empty())
        unplug(*m_devices.back());
}

} // namespace testsupport
