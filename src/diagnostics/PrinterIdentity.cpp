/*
 * Builds the information queries, runs one at a time over a port the caller has opened, and turns
 * replies into display text or plain values. InformationQueries gives the commands,
 * RunInformationQuery fills a zeroed buffer, and InformationText or the value readers interpret
 * it. The interpreters see the buffer but not the outcome, so call them after Answered: a buffer
 * of zeros would read as 203 DPI or as mode 0.
 */
#include "diagnostics/PrinterIdentity.h"

#include "eeprom/SettingsRecord.h"

namespace veltar {

namespace {

constexpr int ReplyTimeoutMs = 3000;
constexpr int ReplyCapacity = 255; // one byte of the buffer always stays zero

QString decimal(std::uint8_t value) { return QString::number(value); }

// For texts that read alike in both languages, such as numbers with units.
BiText same(const QString &text) { return {text, text}; }

} // namespace

QList<InformationQuery> InformationQueries()
{
    return {
        {InformationItem::Version, QByteArray("\x1D\x49\x44", 3)},
        {InformationItem::Resolution, ParameterQuery(208)},
        {InformationItem::PrintSpeed, ParameterQuery(6)},
        {InformationItem::DarkScale, ParameterQuery(2)},
        {InformationItem::BundlerMode, ParameterQuery(96)},
        {InformationItem::BundlerWaitTime, ParameterQuery(60)},
        {InformationItem::PrinterName, QByteArray("\x1D\x49\x99", 3)},
    };
}

QString IdentityText(const std::uint8_t *bytes, int count)
{
    int length = 0;
    // The bound is tested before the byte is read, so a text that fills the buffer without a zero
    // stops at count.
    while (length < count && bytes[length] != 0)
        ++length;
    return QString::fromLatin1(reinterpret_cast<const char *>(bytes), length);
}

std::optional<BiText> InformationText(InformationItem item, const InformationReply &reply)
{
    const std::uint8_t first = reply[0];
    switch (item) {
    case InformationItem::Version:
    case InformationItem::PrinterName:
        return same(IdentityText(reply.data(), static_cast<int>(reply.size())));
    case InformationItem::Resolution:
        // One arg call replaces both %1, giving for example "203 X 203 DPI".
        return same(QStringLiteral("%1 X %1 DPI").arg(ResolutionDpi(reply)));
    case InformationItem::PrintSpeed:
        return same(decimal(first) + QStringLiteral(" MM/S"));
    case InformationItem::DarkScale:
        return same(decimal(first));
    case InformationItem::BundlerMode:
        // BundlerModeId switches over the same values; a new mode needs a case in both, or one of
        // them treats it as nameless. 3 has no name in either.
        switch (first) {
        case 0:
            return BiText{QStringLiteral("Retrection"), QStringLiteral("回收模式")};
        case 1:
            return BiText{QStringLiteral("Present"), QStringLiteral("吐纸模式")};
        case 2:
            return BiText{QStringLiteral("Keep Page"), QStringLiteral("等待模式")};
        case 4:
            return BiText{QStringLiteral("Command Control"), QStringLiteral("指令控制模式")};
        default:
            return std::nullopt;
        }
    case InformationItem::BundlerWaitTime:
        return same(decimal(first) + QStringLiteral("S"));
    }
    // Each case above returns, so this is reached only for a value outside the enumeration.
    return std::nullopt;
}

BiText InformationLabel(InformationItem item, int printerModel)
{
    switch (item) {
    case InformationItem::PrinterName: return {QStringLiteral("Printer Name:"), QStringLiteral("打印机名称:")};
    case InformationItem::Version: return {QStringLiteral("Firmware Version:"), QStringLiteral("固件版本:")};
    case InformationItem::Resolution: return {QStringLiteral("Resolution:"), QStringLiteral("分辨率:")};
    case InformationItem::PrintSpeed: return {QStringLiteral("Print Speed:"), QStringLiteral("打印速度:")};
    case InformationItem::DarkScale: return {QStringLiteral("Dark Scale:"), QStringLiteral("打印浓度:")};
    case InformationItem::BundlerMode: return {QStringLiteral("Presenter Mode:"), QStringLiteral("容纸器模式:")};
    case InformationItem::BundlerWaitTime:
        return {QStringLiteral("Presenter WaitTime:"),
                printerModel == 2 ? QStringLiteral("纸器等待时间:") : QStringLiteral("容纸器等待时间:")};
    }
    return {};
}

BiText InformationFailureText()
{
    return {QStringLiteral("Fail to get the printer'information\n\rPlease check the communication between the printer "
                           "and PC!"),
            QStringLiteral("获取打印机信息失败\n\r请检查打印机通讯是否正常！")};
}

// Only 1 means 300; every other first byte, zero included, reads as 203.
int ResolutionDpi(const InformationReply &reply) { return reply[0] == 1 ? 300 : 203; }

const char *BundlerModeId(const InformationReply &reply)
{
    switch (reply[0]) {
    case 0: return "retraction";
    case 1: return "present";
    case 2: return "keep_page";
    case 4: return "command_control";
    default: return nullptr;
    }
}

QueryOutcome RunInformationQuery(int kind, int handle, const InformationQuery &query, InformationReply &reply,
                                 const Waker *cancel, int timeoutMs)
{
    // Clears what an earlier query left, so a caller can reuse the buffer: after "ABCDEF" a
    // shorter reply "XY" could otherwise read as "XYCDEF". Together with the 255-byte limit it
    // also provides the zero that ends a text.
    reply.fill(0);
    const auto *command = reinterpret_cast<const std::uint8_t *>(query.command.constData());
    if (!SendToPrinter(kind, handle, command, static_cast<int>(query.command.size()), cancel))
        return QueryOutcome::SendFailed;
    // Zero is passed on as a real timeout; only a negative value selects the default.
    if (!ReceiveFromPrinter(kind, handle, reply.data(), timeoutMs >= 0 ? timeoutMs : scaledMs(ReplyTimeoutMs),
                            ReplyCapacity, ReceiveMode::FirstData, cancel))
        return QueryOutcome::NoReply;
    return QueryOutcome::Answered;
}

} // namespace veltar
