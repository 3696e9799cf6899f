// veltar status: the four status bytes, decoded as the status window does,
// once or (with --watch) every second; --check for monitoring checks.

#include "cli/Commands.h"
#include "cli/Session.h"
#include "status/StatusDecoding.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

namespace veltar::cli {

namespace {

constexpr int CyclePauseMs = 1000;

// Two upper-case hex digits for each byte, zero-padded and separated by spaces: the values 10 and
// 255 become "0A FF".
QString hexBytes(const StatusBytes &bytes)
{
    QStringList out;
    for (std::uint8_t b : bytes)
        out << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return out.join(QLatin1Char(' '));
}

// The lit fault lamps of a reading, in table order.
QList<const FaultLampSpec *> faultsOf(const StatusBytes &bytes)
{
    // The pointers refer to entries of FaultLamps itself, since the loop binds by reference; a
    // loop over copies would leave them dangling.
    QList<const FaultLampSpec *> faults;
    for (const FaultLampSpec &lamp : FaultLamps) {
        // Red alone counts as a fault; a lamp of another colour is left out of the text, the JSON
        // and the --check result alike.
        if (FaultLampColour(bytes, lamp) == LampColour::Red)
            faults << &lamp;
    }
    return faults;
}

QString caption(const Session &session, const char *english, const char *chinese)
{
    return QString::fromUtf8(session.chinese() ? chinese : english);
}

// One reading as a result: the faults and the working state by their
// identifiers and captions, and the window's text lines.
void show(Session &session, const StatusBytes &bytes)
{
    // Fresh for each call, so under --watch no decoding memory passes from one reading to the
    // next.
    DecodingMemory memory;
    const StatusDisplay display =
        DecodeStatus(bytes, memory, session.chinese() ? QStringLiteral("Chinese") : QStringLiteral("English"), false);
    QJsonArray raw, faultIds, faultTexts;
    for (std::uint8_t b : bytes)
        raw.append(b);
    QStringList faults;
    for (const FaultLampSpec *lamp : faultsOf(bytes)) {
        faultIds.append(QLatin1String(lamp->id));
        faultTexts.append(caption(session, lamp->english, lamp->chinese));
        faults << caption(session, lamp->english, lamp->chinese);
    }
    const int code = StateCode(bytes);
    // Both start as JSON null and stay so when no state lamp is lit. The keys "state" and
    // "state_text" are therefore present in every result, and the text line shows "-" instead.
    QJsonValue stateId, stateText;
    const bool stateRed = StateIsRed(bytes);
    QStringList state;
    if (const StateLampSpec *lamp = LitStateLamp(bytes)) {
        stateId = QLatin1String(lamp->id);
        stateText = caption(session, lamp->english, lamp->chinese);
        state << caption(session, lamp->english, lamp->chinese) + (stateRed ? QStringLiteral(" (!)") : QString());
    }
    const QJsonObject json{{QStringLiteral("status_bytes"), raw},
                           {QStringLiteral("status_hex"), hexBytes(bytes)},
                           {QStringLiteral("state_code"), code},
                           {QStringLiteral("state"), stateId},
                           {QStringLiteral("state_text"), stateText},
                           {QStringLiteral("state_error"), stateRed},
                           {QStringLiteral("faults"), faultIds},
                           {QStringLiteral("fault_texts"), faultTexts},
                           {QStringLiteral("lines"), QJsonArray::fromStringList(display.lines)}};
    const bool zh = session.chinese();
    QStringList lines;
    lines << (zh ? QStringLiteral("状态字节: ") : QStringLiteral("Status bytes: ")) + hexBytes(bytes);
    // toUpper binds to the bracketed code alone, so the caption before it keeps its case. A state
    // code of 10 prints as [0AH].
    lines << (zh ? QStringLiteral("工作状态: ") : QStringLiteral("State: "))
            + (state.isEmpty() ? QStringLiteral("-") : state.join(QStringLiteral(", ")))
            + QStringLiteral(" [%1H]").arg(code, 2, 16, QLatin1Char('0')).toUpper();
    lines << (zh ? QStringLiteral("故障: ") : QStringLiteral("Faults: "))
            + (faults.isEmpty() ? (zh ? QStringLiteral("无") : QStringLiteral("none")) : faults.join(QStringLiteral(", ")));
    lines << display.lines;
    session.result(json, lines);
}

// The constructor fills in the name, help text and options; execute then opens the session, reads
// in a loop and passes each complete reading either to show or to reportCheck.
class Status final : public Command {
public:
    Status()
    {
        name = QStringLiteral("status");
        synopsis = QStringLiteral("[--watch | --check]");
        description = QStringLiteral("Read the four status bytes, decoded as the status window does");
        details = QStringLiteral(
            "Asks once with 1D 61 FF and waits up to 3000 ms (--timeout) for the four bytes\n"
            "(USB: the status request); fewer than four is a failure. With --watch, reads\n"
            "every second as the status window does until interrupted, one result per\n"
            "reading. With --check, prints nothing but the fault identifiers (and a red\n"
            "working state's) on one line and exits 0 when the printer has no fault, 1 when\n"
            "it has one, is in a red working state, or is silent.");
        // The option names must match those execute asks the parser for, because isSet returns
        // false for a name it doesn't know.
        options = {{QStringLiteral("watch"), QStringLiteral("Keep reading every second until interrupted.")},
                   {QStringLiteral("check"),
                    QStringLiteral("Exit 0 without a fault, 1 with the fault identifiers on one line.")}};
    }

protected:
    int execute(Session &session, const QCommandLineParser &parser) override
    {
        const bool watch = parser.isSet(QStringLiteral("watch"));
        const bool check = parser.isSet(QStringLiteral("check"));
        // Checked before the port is opened, so a wrong call ends without sending the printer
        // anything.
        if (watch && check)
            return UsageError(name, QStringLiteral("--watch and --check exclude each other"), session.json());
        // A nonzero result is already the exit code and is passed on unchanged.
        if (const int opened = session.openForReplies())
            return opened;

        // The poller sends the query once before its first cycle on a serial
        // port; --watch does the same, a single reading does not.
        if (watch && session.kind() == PortCom && !session.send(QByteArray::fromRawData(
                                                        reinterpret_cast<const char *>(StatusQuery.data()), 3)))
            return session.fail(ExitPrinter, "no_reply", StatusFailureText());
        // A single reading and --check leave this loop in their first pass. Under --watch it runs
        // until a pause is cut short or a reading fails; a failed reading ends the watch and is
        // not retried.
        for (;;) {
            // Bytes and count are declared inside the loop so that each cycle starts from zero and
            // nothing of an earlier reading can show up in a later one.
            StatusBytes bytes{};
            int count = 0;
            if (!ExchangeStatus(session.kind(), session.handle(), bytes, session.replyTimeout(DefaultReplyTimeoutMs),
                                &session.cancel(), &count))
                return session.fail(ExitPrinter, "no_reply", StatusFailureText());
            // The exchange can succeed with fewer bytes than asked for, so the count is tested
            // separately. With two bytes received, the message says 2 of the 4, and nothing is
            // decoded from the partial reading.
            if (count < int(bytes.size()))
                return session.fail(ExitPrinter, "short_reply", StatusFailureText(),
                                    {QStringLiteral("The printer answered %1 of the 4 status bytes.").arg(count),
                                     QStringLiteral("打印机只回复了 4 个状态字节中的 %1 个。").arg(count)});
            if (check)
                return reportCheck(session, bytes);
            show(session, bytes);
            // The order of the test matters: without --watch the pause is never reached and the
            // command returns at once. When pause returns false the watch ends with ExitDone, so
            // stopping it is not reported as a failure.
            if (!watch || !session.pause(CyclePauseMs))
                return ExitDone;
        }
    }

private:
    // --check: nothing on a healthy printer; the fault identifiers, and the
    // working state's when it is red, on one line (or the JSON result) and
    // exit 1 otherwise.
    int reportCheck(Session &session, const StatusBytes &bytes)
    {
        QStringList ids;
        for (const FaultLampSpec *lamp : faultsOf(bytes))
            ids << QLatin1String(lamp->id);
        // The red state's identifier goes after the fault identifiers, and it alone is enough to
        // make the check fail even when no fault lamp is lit.
        if (StateIsRed(bytes))
            ids << QLatin1String(LitStateLamp(bytes)->id);
        // With JSON the whole reading is output even when there is no fault; in text mode an empty
        // list prints nothing, not even a blank line.
        if (session.json())
            show(session, bytes);
        else if (!ids.isEmpty())
            std::printf("%s\n", qPrintable(ids.join(QLatin1Char(' '))));
        // The exit code depends on the list alone, in both output modes. A fault gives the same
        // ExitPrinter as a missing or short reply in execute, so a monitoring script tells them
        // apart by the output.
        return ids.isEmpty() ? ExitDone : ExitPrinter;
    }
};

} // namespace

// Status sits in the unnamed namespace, so other source files can create it only through this
// function and see it only as a Command.
std::unique_ptr<Command> MakeStatus() { return std::make_unique<Status>(); }

} // namespace veltar::cli
