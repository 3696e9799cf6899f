#pragma once
/*
 * PrinterLink: the program-wide port configuration and the operations through
 * which every window and worker opens the printer's port, writes to it, reads
 * its replies and closes it again.
 *
 * Thread safety: the configuration (PortKind, ComInfor, LPTInfor, USBInfor,
 * PortDisplayName) is written only by the UI thread (the port setting dialog)
 * while no worker runs. Every operation may run on any thread; only one window
 * uses the link at a time. OpenComPort keeps no shared scratch state.
 * Handles are plain descriptors (COM, LPT; always 3 or above) or QxUsbInt
 * handles (USB); -1 = closed.
 *
 * Port ownership: one word, "hold". This program holds a COM or LPT port
 * from the open that succeeds until the close of that descriptor: a hold is
 * the advisory lock (flock), and on a terminal exclusive mode (TIOCEXCL) and
 * the UUCP lock file. A PortHold makes one hold last across a sequence's
 * closes and reopens, from its construction to its destruction. Releasing
 * (closing through the link, or ending the PortHold) gives back exactly what
 * the hold took. A second owner sees:
 *  - another process: the port busy at once (the lock, exclusive mode or the
 *    lock file refuses it; the diagnosis names the holder);
 *  - another thread of this program: its open waits up to 1500 ms
 *    (ReleaseWaitMs, scaledMs) for the release, then fails as busy, naming
 *    this program; the thread that made a PortHold reopens the held port.
 * The link records the device path behind every descriptor it holds, and
 * each descriptor keeps the write time-out profile it was opened with.
 *
 * Errors: nothing is thrown or shown here. Opens give -1 (no descriptor left
 * open), writes and reads give false; callers show the standard texts below.
 */

#include "clock/Clock.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <string>

namespace veltar {

enum PortKindValue { PortNone = -1, PortCom = 0, PortLpt = 1, PortUsb = 2 };

struct TComInfor {
    QString PortName = QStringLiteral("COM1");
    int BaudRate = 38400;
    int DataBits = 8;
    int StopBits = 1;
    QString Parity = QStringLiteral("None");
    QString FlowControl = QStringLiteral("DTR/DSR");
    int Handle = -1;
};

struct TLPTInfor {
    QString PortName = QStringLiteral("LPT1");
    int PortNumber = 1;
    int Handle = -1;
};

struct TUSBInfor {
    QString DeviceName = QStringLiteral("QXUSB-0");
    int InternalId = 0;
    int DeviceIndex = -1;
    int Handle = -1;
};

// Program-wide configuration (start values as above; PortKind -1).
extern std::atomic<int> PortKind;
extern TComInfor ComInfor;
extern TLPTInfor LPTInfor;
extern TUSBInfor USBInfor;
extern QString PortDisplayName;
// Set by every USB write (see SendToPrinter); read and cleared by the console's receive thread.
extern std::atomic<bool> StatusQueryPending;
// Printer model in use: 1 QD-W904II ("KRX-410"), 2 QD-P422 ("KRX-415"). Set by the port dialog.
extern std::atomic<int> PrinterModel;

// Sets PortKind, the three records, PortDisplayName, StatusQueryPending and PrinterModel to their start values
// (a handle still recorded is closed first).
void ResetPortConfiguration();

// A write may take per byte × count + constant milliseconds (through scaledMs) before it fails.
enum class WriteProfile {
    Operations, // 200 ms per byte + 3000 ms: every operation but the port dialog
    Dialog,     // 2000 ms per byte + 2000 ms: the port dialog's test open
};

enum class ReceiveMode { FirstData, ExactCount, WholeQueue };

int OpenComPort(const QString &portName, int baudRate, int dataBits, int stopBits,
                const QString &flowControl, const QString &parity, WriteProfile profile);
int OpenLptPort(const QString &portName);
// Opens the port of PortKind from its record (closing a handle still recorded
// first) and stores the handle in the record. Waits briefly for a worker of
// this program that is still releasing the same port.
bool OpenPrinterPort();
// cancel: optional; a wake makes a COM or LPT write that is still waiting
// for the line (a printer holding CTS off) give false at once.
bool SendToPrinter(int kind, int handle, const std::uint8_t *bytes, int count, const Waker *cancel = nullptr);
// COM: bytes that waited before the last SendToPrinter on the handle are dropped
// first (without a write since the last read: everything queued), so an answer
// that came before this call still counts.
// cancel: optional; a wake makes the read give false at once.
// received: optional; on success, how many bytes the read put into buffer.
bool ReceiveFromPrinter(int kind, int handle, std::uint8_t *buffer, int timeoutMs, int count,
                        ReceiveMode mode, const Waker *cancel = nullptr, int *received = nullptr);
void ClosePrinterPort();
// Continuous reception on a serial descriptor (the console's receive thread):
// how many received bytes wait (-1 when the port cannot be asked), and a read
// of exactly count of them that drops nothing first. Neither waits.
int ComBytesWaiting(int handle);
bool ReadComBytes(int handle, std::uint8_t *buffer, int count);
// Sleeps until received bytes wait on the serial descriptor, or ms pass;
// false when cancel (optional) was woken. A line that has hung up brings
// nothing more: the wait then lasts its ms (or until the wake).
bool WaitForComBytes(int handle, int ms, const Waker *cancel);
bool IsComClearToSend(const QString &portName);

// Holds the port of the current configuration (COM or LPT; nothing for USB
// or no port) from construction to destruction, across the closes and
// reopens of a sequence (download blocks with the clear-to-send test between
// them, the data-length switch of the EEPROM exchange), so that no other
// program gets the port in between (see "Port ownership" above). Make it
// before the sequence's first open and end it after its last close.
class PortHold {
public:
    PortHold();
    ~PortHold();
    PortHold(const PortHold &) = delete;
    PortHold &operator=(const PortHold &) = delete;
    // False when the port could not be held: show OpenFailedText() (the
    // cause is noted for the diagnosis, as for a failed open).
    bool ok() const { return m_ok; }

private:
    std::string m_held; // the canonical device path held
    bool m_ok = true;
};

// Closes a handle of the given kind (descriptor or USB device); -1 and descriptors the link did not open are ignored.
void CloseHandleOfKind(int kind, int handle);

// Name shown in failure messages: PortName (COM), "LPT" + PortNumber (LPT), DeviceName (USB).
QString PortLabel();

// An English and a Chinese text, as every message of the program is produced.
struct BiText {
    QString en;
    QString cn;
};

BiText NoPortText();          // PortKind -1
BiText OpenFailedText();      // open failed, current kind
BiText WriteFailedText();     // write failed, current kind
BiText LptNotSupportedText(); // operation needs replies, LPT configured

} // namespace veltar
