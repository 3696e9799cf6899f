#include "diagnostics/PrinterIdentity.h"

#include "eeprom/SettingsRecord.h"

namespace veltar {

namespace {

constexpr int ReplyTimeoutMs = 3000;
constexpr int ReplyCapacity = 255; // one byte of the buffer always stays zero

QString decimal(std::uint8_t value) { return QString::number(value); }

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
        return same(first == 1 ? QStringLiteral("300 X 300 DPI") : QStringLiteral("203 X 203 DPI"));
    case InformationItem::PrintSpeed:
        return same(decimal(first) + QStringLiteral(" MM/S"));
    case InformationItem::DarkScale:
        return same(decimal(first));
    case InformationItem::BundlerMode:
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
    return std::nullopt;
}

QueryOutcome RunInformationQuery(int kind, int handle, const InformationQuery &query, InformationReply &reply)
{
    reply.fill(0);
    const auto *command = reinterpret_cast<const std::uint8_t *>(query.command.constData());
    if (!SendToPrinter(kind, handle, command, static_cast<int>(query.command.size())))
        return QueryOutcome::SendFailed;
    if (!ReceiveFromPrinter(kind, handle, reply.data(), scaledMs(ReplyTimeoutMs), ReplyCapacity,
                            ReceiveMode::FirstData))
        return QueryOutcome::NoReply;
    return QueryOutcome::Answered;
}

} // namespace veltar
