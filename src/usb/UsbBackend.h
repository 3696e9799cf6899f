#pragma once
// Inside the USB interface library: one device interface in front of the two
// backends (libusb for real printers, a Unix socket for virtual ones). The C
// functions of QxUsbInt.h keep the handle table and serialise the calls on a
// device, so nothing here but Device::abort needs to be thread-safe.

#include <memory>
#include <string>

namespace veltar::qxusb {

// Time-outs of one handle, as SetUSBTimeouts sets them (never negative).
struct Timeouts {
    int writeMs = 5000;
    int readMs = 3000;
};

// Control requests (special command, identifier) and the wait for a virtual
// printer's accept byte are bounded by this; the status request by the
// handle's read time-out.
constexpr int kControlTimeoutMs = 3000;

// An open device. Every failure is a result, never an exception.
class Device {
public:
    virtual ~Device() = default;
    // Bytes written (count when all went), -1 when nothing could be written.
    virtual int write(const unsigned char *data, int count, const Timeouts &timeouts) = 0;
    // Bytes read (at most count, count > 0), 0 when nothing came within the
    // read time-out, -1 on failure.
    virtual int read(unsigned char *buffer, int count, const Timeouts &timeouts) = 0;
    // The four status bytes, waiting at most timeouts.readMs for them; false
    // on failure.
    virtual bool status(unsigned char out[4], const Timeouts &timeouts) = 0;
    // A special command code (0xC0, 0xC1 are the only ones passed); false on failure.
    virtual bool special(int code) = 0;
    // The device's identifier; 0 on failure.
    virtual int internalId() = 0;
    // The handle is being closed: a call in progress should give up as soon
    // as it can. May be called from any thread, also during a call. A
    // backend that cannot interrupt its transfers lets them run to their
    // time-out.
    virtual void abort() {}
};

// A device found but not opened yet.
class Candidate {
public:
    virtual ~Candidate() = default;
    // Names the physical device, so that it is opened at most once per process.
    virtual std::string key() const = 0;
    // Opens it; nullptr when it is busy, gone or cannot be opened.
    virtual std::unique_ptr<Device> open() = 0;
};

// Device n of the virtual backend: the socket "<dir>/usb<n>"; nullptr when
// the path cannot be a socket address.
std::unique_ptr<Candidate> findVirtualDevice(const std::string &dir, int deviceNumber);

// Device n of the libusb backend: the n-th printer-class interface; nullptr
// when there is none (or libusb is not usable here).
std::unique_ptr<Candidate> findLibusbDevice(int deviceNumber);

} // namespace veltar::qxusb
