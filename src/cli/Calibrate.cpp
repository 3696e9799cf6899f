// veltar calibrate: the black-mark calibration of the check mark window: the
// printer feeds and samples its mark sensor, the samples are analysed
// millimetre by millimetre, and the report ends with the threshold it set.

#include "cli/CommandExchange.h"
#include "cli/Commands.h"
#include "cli/Session.h"
#include "diagnostics/MarkAnalysis.h"

#include <QJsonArray>
#include <QJsonObject>

namespace veltar::cli {

namespace {

// One parameter query on the open port, with --timeout and the signals.
bool queryParameter(Session &session, int number, std::uint16_t *value)
{
    // Cancellation is tested first, so a signal that came between two steps keeps the next query
    // from being sent. False means cancelled or failed alike; the callers do not tell them apart.
    return RunEepromExchange(session, [&](EepromExchange &exchange) {
        return !session.cancelled() && exchange.QueryParameter(number, value);
    });
}

class Calibrate final : public Command {
public:
    Calibrate()
    {
        name = QStringLiteral("calibrate");
        description = QStringLiteral("Run the black-mark calibration and print the report");
        details = QStringLiteral(
            "The printer must be set to marked paper. It feeds paper and samples its mark sensor\n"
            "(about 5 seconds); the report shows the sensor voltage millimetre by millimetre up to\n"
            "the mark and the Mark Threshold Value the printer set. --timeout applies to the\n"
            "paper type and threshold queries.");
        // Adds to the default port and time-out bits: 1 | 4 | 2 gives 7.
        common |= TakesModel;
    }

protected:
    int execute(Session &session, const QCommandLineParser &) override
    {
        if (const int opened = session.openForReplies())
            return opened;

        std::uint16_t paper = 0;
        // An unanswered query and a value that is no known paper type end the same way. This test
        // must precede the dereference below, which needs a paper type to be there.
        if (!queryParameter(session, PaperTypeParameter, &paper) || !PaperTypeFromValue(paper))
            return session.fail(ExitPrinter, "no_reply", PaperTypeErrorText());
        // Refused before the samples are collected, so that no paper is fed on a printer set to
        // receipt paper.
        if (*PaperTypeFromValue(paper) != PaperType::Marked)
            return session.fail(ExitPrinter, "receipt_paper",
                                {QStringLiteral("The printer is set to receipt paper: the calibration needs "
                                                "marked paper."),
                                 QStringLiteral("打印机设置为普通纸：黑标校准需要标记纸。")});

        std::vector<std::uint8_t> samples;
        // Takes the cancel object but not --timeout. Only Collected goes on to the threshold
        // query.
        switch (CollectMarkSamples(session.kind(), session.handle(), samples, &session.cancel())) {
        case CalibrationOutcome::WriteFailed:
            return session.fail(ExitPrinter, "write_failed", CalibrationWriteFailedText());
        case CalibrationOutcome::ReadFailed:
            return session.fail(ExitPrinter, "no_reply", CalibrationReadFailedText());
        case CalibrationOutcome::Collected:
            break;
        }
        std::uint16_t value = 0;
        // Must follow the sampling: it reads back the threshold the printer set during the
        // calibration, and asked earlier it would give the old one.
        if (!queryParameter(session, MarkThresholdParameter, &value))
            return session.fail(ExitPrinter, "no_reply", ThresholdReadFailedText());
        // The threshold is the low byte of the 16-bit parameter: 0x0180 gives 128.
        const auto threshold = static_cast<std::uint8_t>(value & 0xFF);
        QList<BiText> report;
        // Only model 1 gets the millimetre analysis; for the others the report is the closing line
        // alone.
        if (PrinterModel == 1)
            report = AnalyseMarkSamples(samples, threshold);
        report << MarkClosingLine(threshold);
        QStringList lines;
        // The same lines, in the session's language, serve as the printed text and as the JSON
        // report array.
        for (const BiText &line : report)
            lines << session.text(line);
        session.result({{QStringLiteral("threshold"), threshold},
                        {QStringLiteral("report"), QJsonArray::fromStringList(lines)}},
                       lines);
        return ExitDone;
    }
};

} // namespace

std::unique_ptr<Command> MakeCalibrate() { return std::make_unique<Calibrate>(); }

} // namespace veltar::cli
