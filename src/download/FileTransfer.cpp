#include "download/FileTransfer.h"

#include <QFile>
#include <array>

namespace veltar {

namespace {

// Reads exactly count bytes (a regular file gives them in one call; anything
// else may give them in pieces). False when fewer come.
bool readFully(QFile &file, std::uint8_t *buffer, int count)
{
    int got = 0;
    while (got < count) {
        const qint64 n = file.read(reinterpret_cast<char *>(buffer) + got, count - got);
        if (n <= 0)
            return false;
        got += int(n);
    }
    return true;
}

bool openForReading(QFile &file)
{
    // Qt refuses directories itself; anything else that opens is sent as it reads.
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

} // namespace

qint64 BlockPlan::barPosition(qint64 index) const
{
    if (index < fullBlocks())
        return index * DownloadBlockSize;
    const qint64 beforeLastPiece = fullBlocks() > 0 ? (fullBlocks() - 1) * DownloadBlockSize : 0;
    return beforeLastPiece + lastPiece();
}

int LinkDownloadPort::kind() const { return PortKind.load(); }

bool LinkDownloadPort::open() { return OpenPrinterPort(); }

void LinkDownloadPort::close() { ClosePrinterPort(); }

bool LinkDownloadPort::clearToSend() { return IsComClearToSend(ComInfor.PortName); }

bool LinkDownloadPort::hold()
{
    m_hold.reset();
    m_hold = std::make_unique<PortHold>();
    if (!m_hold->ok())
        m_hold.reset();
    return m_hold != nullptr;
}

void LinkDownloadPort::release() { m_hold.reset(); }

bool LinkDownloadPort::write(const std::uint8_t *bytes, int count)
{
    switch (kind()) {
    case PortCom:
        return SendToPrinter(PortCom, ComInfor.Handle, bytes, count, m_cancel);
    case PortLpt:
        return SendToPrinter(PortLpt, LPTInfor.Handle, bytes, count, m_cancel);
    case PortUsb:
        return SendToPrinter(PortUsb, USBInfor.Handle, bytes, count, m_cancel);
    default:
        return false;
    }
}

DownloadResult SendFileToPrinter(const QString &path, DownloadPort &port, DownloadProgress *progress,
                                 const Waker *cancel)
{
    DownloadResult result;
    result.text = DownloadFailureText();

    QFile file(path);
    if (!openForReading(file)) {
        result.failedAt = DownloadStep::OpenFile;
        return result;
    }
    const BlockPlan plan{file.size()};
    result.size = plan.size;

    // Every failure leaves the port closed; the printer keeps the blocks it had.
    auto fail = [&](DownloadStep step) {
        port.close();
        result.failedAt = step;
        return result;
    };
    // The port stays locked from the first block to the last, across the
    // close, clear-to-send test and reopen between blocks; every way out
    // closes the port before the lock goes.
    struct Released {
        DownloadPort &port;
        ~Released() { port.release(); }
    };
    if (!port.hold())
        return fail(DownloadStep::OpenPort);
    const Released released{port};

    if (!port.open())
        return fail(DownloadStep::OpenPort);

    std::array<std::uint8_t, DownloadBlockSize> block{};
    const bool serial = port.kind() == PortCom;
    for (qint64 index = 0; index < plan.blockCount(); ++index) {
        if (cancel && cancel->woken())
            return fail(DownloadStep::Cancelled);
        const int length = plan.length(index);
        if (!readFully(file, block.data(), length))
            return fail(DownloadStep::ReadFile);
        if (serial) {
            // The printer may hold CTS off while it stores a block: ask it on
            // the closed port before each one. A successful write has drained
            // the line already, so closing loses nothing.
            port.close();
            if (!port.clearToSend())
                return fail(DownloadStep::ClearToSend);
            if (!port.open())
                return fail(DownloadStep::OpenPort);
        }
        if (!port.write(block.data(), length))
            return fail(DownloadStep::Write);
        result.bytesSent += length;
        if (progress)
            progress->blockSent(plan, index, result.bytesSent);
    }
    file.close();
    port.close();
    result.ok = true;
    result.text = DownloadSuccessText();
    return result;
}

std::optional<qint64> ReadableFileSize(const QString &path)
{
    QFile file(path);
    if (!openForReading(file))
        return std::nullopt;
    return file.size();
}

QString DownloadStepName(DownloadStep step)
{
    switch (step) {
    case DownloadStep::None:
        return QString();
    case DownloadStep::OpenFile:
        return QStringLiteral("open the file");
    case DownloadStep::OpenPort:
        return QStringLiteral("open the port");
    case DownloadStep::ReadFile:
        return QStringLiteral("read the file");
    case DownloadStep::ClearToSend:
        return QStringLiteral("clear-to-send");
    case DownloadStep::Write:
        return QStringLiteral("write");
    case DownloadStep::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

BiText DownloadSuccessText() { return {QStringLiteral("Download Success!"), QStringLiteral("下载成功！")}; }

BiText DownloadFailureText() { return {QStringLiteral("Download failure!"), QStringLiteral("下载失败！")}; }

BiText FileOpenFailedText()
{
    return {QStringLiteral("Can't open the selected file!"), QStringLiteral("打开文件失败！")};
}

} // namespace veltar
