// veltar status: the four status bytes, decoded as the status window does,
// once or (with --watch) every second, exchanged as its poller does.

#include "cli/Commands.h"
#include "cli/Session.h"
#include "status/StatusDecoding.h"
#include "usb/QxUsbInt.h"

#include <QJsonArray>
#include <QJsonObject>

namespace veltar::cli {

namespace {

constexpr int ReplyTimeoutMs = 3000;
constexpr int CyclePauseMs = 1000;

const char *colourName(LampColour c)
{
    switch (c) {
    case LampColour::Red: return "red";
    case LampColour::Green: return "green";
    case LampColour::Grey: break;
    }
    return "grey";
}

QString hexBytes(const StatusBytes &bytes)
{
    QStringList out;
    for (std::uint8_t b : bytes)
        out << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return out.join(QLatin1Char(' '));
}

// One reading as a result: every lamp with its colour (fault lamps red while
// their bit is set, state lamps by the state code), the window's text lines.
void show(Session &session, const StatusBytes &bytes)
{
    DecodingMemory memory;
    const StatusDisplay display =
        DecodeStatus(bytes, memory, session.chinese() ? QStringLiteral("Chinese") : QStringLiteral("English"), false);
    QJsonArray raw;
    for (std::uint8_t b : bytes)
        raw.append(b);
    QJsonObject lamps;
    QStringList faults, state;
    for (const FaultLampSpec &lamp : FaultLamps) {
        const bool on = bytes[static_cast<size_t>(lamp.byteNumber - 1)] & (1u << lamp.bit);
        lamps.insert(QLatin1String(lamp.image), QLatin1String(colourName(on ? LampColour::Red : LampColour::Green)));
        if (on)
            faults << session.text(LampCaption(QLatin1String(lamp.image)));
    }
    const int code = StateCode(bytes);
    for (const StateLampSpec &lamp : StateLamps) {
        const LampColour colour = code == lamp.greenCode ? LampColour::Green
            : code == lamp.redCode                       ? LampColour::Red
                                                         : LampColour::Grey;
        lamps.insert(QLatin1String(lamp.image), QLatin1String(colourName(colour)));
        if (colour != LampColour::Grey)
            state << session.text(LampCaption(QLatin1String(lamp.image)))
                    + (colour == LampColour::Red ? QStringLiteral(" (!)") : QString());
    }
    const QJsonObject json{{QStringLiteral("bytes"), raw},
                           {QStringLiteral("hex"), hexBytes(bytes)},
                           {QStringLiteral("stateCode"), code},
                           {QStringLiteral("faults"), QJsonArray::fromStringList(faults)},
                           {QStringLiteral("lamps"), lamps},
                           {QStringLiteral("lines"), QJsonArray::fromStringList(display.lines)}};
    const bool zh = session.chinese();
    QStringList lines;
    lines << (zh ? QStringLiteral("状态字节: ") : QStringLiteral("Status bytes: ")) + hexBytes(bytes);
    lines << (zh ? QStringLiteral("工作状态: ") : QStringLiteral("State: "))
            + (state.isEmpty() ? QStringLiteral("-") : state.join(QStringLiteral(", ")))
            + QStringLiteral(" [%1H]").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    lines << (zh ? QStringLiteral("故障: ") : QStringLiteral("Faults: "))
            + (faults.isEmpty() ? (zh ? QStringLiteral("无") : QStringLiteral("none")) : faults.join(QStringLiteral(", ")));
    lines << display.lines;
    session.result(json, lines);
}

class Status final : public Command {
public:
    Status()
    {
        name = QStringLiteral("status");
        synopsis = QStringLiteral("[--watch]");
        description = QStringLiteral("Read the four status bytes, decoded as the status window does");
        details = QStringLiteral(
            "Asks with 1D 61 FF and waits up to 3000 ms for the four bytes (USB: the status\n"
            "request). With --watch, reads every second until Ctrl+C or SIGTERM, one result\n"
            "per reading.");
        options = {{QStringLiteral("watch"), QStringLiteral("Keep reading every second until interrupted.")}};
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        if (const int opened = session.openForReplies())
            return opened;
        const bool watch = parser.isSet(QStringLiteral("watch"));
        const QByteArray query(reinterpret_cast<const char *>(StatusQuery.data()), StatusQuery.size());

        // As the poller: the query once, then on a serial port once more in every cycle.
        bool ok = session.send(query);
        while (ok && !session.cancelled()) {
            StatusBytes bytes{};
            if (session.kind() == PortUsb) {
                int count = 0;
                ok = GetSpecStatus(session.handle(), bytes.data(), 4, &count) != 0;
            } else {
                ok = session.send(query)
                    && session.receive(bytes.data(), 4, ReceiveMode::ExactCount, ReplyTimeoutMs);
            }
            if (!ok || session.cancelled())
                break;
            show(session, bytes);
            if (!watch || !session.pause(CyclePauseMs))
                return ExitDone;
        }
        if (session.cancelled())
            return ExitDone; // interrupted while waiting: not a printer failure
        return session.fail(ExitPrinter, StatusFailureText());
    }
};

} // namespace

std::unique_ptr<Command> MakeStatus() { return std::make_unique<Status>(); }

} // namespace veltar::cli
