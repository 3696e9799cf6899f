#pragma once
/*
 * Sending a file to the printer, unchanged, in blocks of 1024 bytes: the block
 * plan and the transfer loop shared by the download window's worker and the
 * command-line tool. No widgets.
 *
 * A file of S bytes goes out as S / 1024 full blocks and a last piece of
 * S % 1024 bytes. The last piece is sent even when it is empty: it still
 * passes through the read, the serial clear-to-send test and a write of
 * nothing. On COM the port is closed before every block, the printer's CTS
 * line is tested on the closed port, and the port is opened again; nothing is
 * retried and there is no pause between blocks.
 *
 * The port is the program-wide one of PortKind (PrinterLink.h): the transfer
 * opens it and leaves it closed (its record's Handle -1) whatever happens.
 *
 * Thread safety: SendFileToPrinter runs on the caller's thread; the cancel
 * waker may be woken from any thread and is looked at before every block.
 */

#include "clock/Clock.h"
#include "link/PrinterLink.h"

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <memory>
#include <optional>

namespace veltar {

constexpr int DownloadBlockSize = 1024;

// The blocks of a file: full blocks 0 .. fullBlocks()-1, then the last piece.
struct BlockPlan {
    qint64 size = 0;

    qint64 fullBlocks() const { return size / DownloadBlockSize; }
    int lastPiece() const { return int(size % DownloadBlockSize); }
    // The last piece always counts, even at 0 bytes.
    qint64 blockCount() const { return fullBlocks() + 1; }
    int length(qint64 index) const { return index < fullBlocks() ? DownloadBlockSize : lastPiece(); }
    // Where the window's progress bar stands once block index was written:
    // index × 1024 after a full block (the bar trails by one block), and the
    // last piece added to that after the last piece. The window then shows
    // size, and 0 again after its success message.
    qint64 barPosition(qint64 index) const;
};

// What the transfer does with the port; the printer link's port is LinkDownloadPort.
class DownloadPort {
public:
    virtual ~DownloadPort() = default;
    virtual int kind() const = 0;           // PortCom, PortLpt or PortUsb
    virtual bool open() = 0;                // the port of kind(); a handle still open is closed first
    virtual void close() = 0;               // no effect on a closed port
    virtual bool clearToSend() = 0;         // COM only, on the closed port
    virtual bool write(const std::uint8_t *bytes, int count) = 0; // all or nothing
    // Keeps the port locked from before the first open to after the last
    // close, so that no other program gets it between two blocks. False:
    // the port is taken by another program (or does not open).
    virtual bool hold() { return true; }
    virtual void release() {}
};

// The port of PortKind through PrinterLink: OpenPrinterPort, ClosePrinterPort,
// IsComClearToSend on ComInfor.PortName, SendToPrinter with the record's handle.
// A write held by the printer ends at once when cancel (if given) is woken.
class LinkDownloadPort : public DownloadPort {
public:
    explicit LinkDownloadPort(const Waker *cancel = nullptr) : m_cancel(cancel) {}
    int kind() const override;
    bool open() override;
    void close() override;
    bool clearToSend() override;
    bool write(const std::uint8_t *bytes, int count) override;
    bool hold() override;   // a PortHold of the configured port
    void release() override;

private:
    const Waker *m_cancel;
    std::unique_ptr<PortHold> m_hold;
};

// Told after every block that reached the port.
class DownloadProgress {
public:
    virtual ~DownloadProgress() = default;
    // index: the block (0-based; the last piece is plan.fullBlocks());
    // bytesSent: every byte written so far.
    virtual void blockSent(const BlockPlan &plan, qint64 index, qint64 bytesSent) = 0;
};

// The step at which a transfer stopped. The window says only "Download
// failure!"; the command-line tool and the tests tell them apart.
enum class DownloadStep { None, OpenFile, OpenPort, ReadFile, ClearToSend, Write, Cancelled };

struct DownloadResult {
    bool ok = false;
    DownloadStep failedAt = DownloadStep::None;
    qint64 size = 0;      // of the file, once it was opened
    qint64 bytesSent = 0; // written to the port
    BiText text;          // DownloadSuccessText() or DownloadFailureText()
};

// Sends the file at path over port. progress and cancel may be null.
DownloadResult SendFileToPrinter(const QString &path, DownloadPort &port, DownloadProgress *progress,
                                 const Waker *cancel);

// The size of the file when it can be opened for reading; nothing otherwise.
std::optional<qint64> ReadableFileSize(const QString &path);

// Plain text of a step, for the command-line tool's diagnosis ("clear-to-send").
QString DownloadStepName(DownloadStep step);

BiText DownloadSuccessText();   // "Download Success!"
BiText DownloadFailureText();   // "Download failure!"
BiText FileOpenFailedText();    // "Can't open the selected file!"

} // namespace veltar
