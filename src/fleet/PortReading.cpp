/*
 * Takes one printer reading by copying a target into the link's process-wide port variables,
 * opening the port and storing the results in the caller's metrics state. The status exchange
 * comes first, and its outcome decides whether identity and sensors are asked for while the port
 * is still open. Since those variables are shared, two readings must not overlap.
 */
#include "fleet/PortReading.h"

#include "diagnostics/ADValues.h"
#include "diagnostics/PrinterIdentity.h"
#include "ports/PortDiagnosis.h"
#include "usb/QxUsbInt.h"

#include <QDateTime>
#include <cstdio>

namespace veltar::fleet {

namespace {

void selectTarget(const PortTarget &t)
{
    // Must come first: the assignments below overwrite the stored handles, and an open one would
    // then be lost.
    ClosePrinterPort();
    PortKind = t.kind;
    ComInfor = t.com;
    LPTInfor = t.lpt;
    USBInfor = t.usb;
    PortDisplayName = t.displayName;
    PrinterModel = t.model;
}

// Reads the live handle from the link's variables, since the target's copy was made before this
// open. Kinds other than serial and USB give -1.
int openHandle()
{
    switch (PortKind.load()) {
    case PortCom: return ComInfor.Handle;
    case PortUsb: return USBInfor.Handle;
    default: return -1;
    }
}

// All or nothing: one unanswered query discards the labels gathered so far, and the caller then
// keeps the identity it had.
std::optional<PrinterIdentityLabels> readIdentity(int kind, int handle, const ReadOptions &o)
{
    PrinterIdentityLabels labels;
    labels.model = PrinterModel == 2 ? QStringLiteral("KRX-415") : QStringLiteral("KRX-410");
    for (const InformationQuery &query : InformationQueries()) {
        if (query.item != InformationItem::Version && query.item != InformationItem::PrinterName)
            continue;
        InformationReply reply{};
        if (RunInformationQuery(kind, handle, query, reply, o.cancel, o.replyTimeoutMs) != QueryOutcome::Answered)
            return std::nullopt;
        const QString text = IdentityText(reply.data(), int(reply.size()));
        (query.item == InformationItem::Version ? labels.firmware : labels.name) = text;
    }
    return labels;
}

} // namespace

PortTarget CurrentTarget(const QString &name)
{
    return {name, PortKind.load(), ComInfor, LPTInfor, USBInfor, PortDisplayName, PrinterModel.load()};
}

bool ReadPort(const PortTarget &target, PortMetrics &state, const ReadOptions &options)
{
    const std::int64_t start = tickMs();
    selectTarget(target);
    StatusBytes bytes{};
    ReadingOutcome outcome = ReadingOutcome::NoReply;
    const QString lastFailure = state.openFailure;
    if (!OpenPrinterPort()) {
        const PortFacts facts = CurrentPortFacts();
        if (facts.problem == PortProblem::Busy)
            outcome = ReadingOutcome::Busy;
        state.openFailure = OpenFailureId(int(facts.problem));
        // Two busy readings in a row print one line; a successful open clears the id, so a later
        // busy one prints again.
        if (state.openFailure != lastFailure) {
            const QString path = facts.mapping.path.isEmpty() ? target.name : facts.mapping.path;
            std::fprintf(stderr, "veltar: %s: cannot open %s (%s): %s\n", qPrintable(target.name), qPrintable(path),
                         qPrintable(state.openFailure), qPrintable(DiagnosisText(facts).en.simplified()));
            std::fflush(stderr);
        }
    } else {
        state.openFailure.clear();
        const int handle = openHandle();
        if (target.kind == PortUsb)
            SetUSBTimeouts(handle, 5, options.replyTimeoutMs);
        if (ExchangeStatus(target.kind, handle, bytes, options.replyTimeoutMs, options.cancel))
            outcome = ReadingOutcome::Answered;
    }
    // Checked before the outcome is applied, because an exchange ended by the cancel also leaves
    // NoReply and would be recorded as a silent printer.
    if (options.cancel && options.cancel->woken()) {
        ClosePrinterPort();
        return false;
    }
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (ApplyReading(state, outcome, bytes, 0, now)) {
        if (auto identity = readIdentity(target.kind, openHandle(), options))
            state.identity = std::move(identity);
    }
    // Busy does not come here, so a port held elsewhere keeps its earlier voltages.
    if (outcome == ReadingOutcome::NoReply)
        state.sensors.reset(); // a silent printer has no current voltages
    if (options.sensors && outcome == ReadingOutcome::Answered) {
        ADReadings readings{};
        const int handle = openHandle();
        if (SendADQuery(target.kind, handle, options.cancel)
            && ReceiveADReply(target.kind, handle, readings, options.cancel, options.replyTimeoutMs))
            state.sensors = readings;
        else
            state.sensors.reset(); // an old reading would pass for a current one
    }
    ClosePrinterPort();
    // Covers opening through closing, so 1250 ticks give 1.25 seconds.
    state.readSeconds = double(tickMs() - start) / 1000.0;
    state.readingAgeSeconds = 0;
    return true;
}

} // namespace veltar::fleet
