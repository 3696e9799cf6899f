#pragma once
// The binding of the USB interface library (QxUsbInt) for the link.

#include "link/PrinterLink.h"
#include "usb/QxUsbInt.h"

#include <cstdint>
#include <thread>
#include <vector>

namespace veltar {
class Waker;
}

namespace veltar::usb {

// While it lives, a cancel (Ctrl+C, SIGTERM) closes the handle, so that a
// call of the library waiting on it gives up at once (CloseDevice's
// contract) instead of running to its time-out. The handle is closed then
// and every later call on it fails. Without a cancel it does nothing.
class CancelWatch {
public:
    CancelWatch(int handle, const Waker *cancel);
    ~CancelWatch();
    CancelWatch(const CancelWatch &) = delete;
    CancelWatch &operator=(const CancelWatch &) = delete;

private:
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
};

// Handle of device number deviceIndex, or -1.
int Open(int deviceIndex);
// Closes a handle; -1 is ignored.
void Close(int handle);
// All count bytes on the bulk OUT pipe (0); true only when all went. A
// cancel ends the write at once (see CancelWatch).
bool Write(int handle, const std::uint8_t *bytes, int count, const Waker *cancel = nullptr);
// One read on the bulk IN pipe (1) with the library's own time-out:
// FirstData true for at least one byte, ExactCount for exactly count;
// received (optional) takes how many came. A cancel ends the wait at once.
bool Receive(int handle, std::uint8_t *buffer, int count, ReceiveMode mode, int *received = nullptr,
             const Waker *cancel = nullptr);

// A USB printer found by FindPrinters.
struct FoundPrinter {
    int number;     // device number 0..7
    int internalId; // GetPrinterInternalID of its handle
};

// Opens every device number 0..7, takes the internal id of each printer
// found and closes it again; in number order. The numbers are tried at the
// same time, each on a thread of its own, so absent or silent devices cost
// one time-out of the library in all, not one each.
std::vector<FoundPrinter> FindPrinters();

// Whether a block asks the printer for automatic status: its bytes read as
// text up to the first zero byte hold 1D 61 or the characters "#$1d#$61".
bool AsksForStatus(const std::uint8_t *bytes, int count);

} // namespace veltar::usb
