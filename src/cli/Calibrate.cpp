// veltar calibrate: the black-mark calibration of the check mark window: the
// printer feeds and samples its mark sensor, the samples are analysed
// millimetre by millimetre, and the report ends with the threshold it set.

#include "cli/Commands.h"
#include "cli/Session.h"
#include "diagnostics/MarkAnalysis.h"
#include "eeprom/EepromExchange.h"

#include <QJsonArray>
#include <QJsonObject>

namespace veltar::cli {

namespace {

std::optional<std::uint8_t> readThreshold()
{
    std::uint16_t value = 0;
    if (!EepromExchange().QueryParameter(MarkThresholdParameter, &value))
        return std::nullopt;
    return static_cast<std::uint8_t>(value & 0xFF);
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
            "the mark and the Mark Threshold Value the printer set.");
    }

protected:
    int execute(Session &session, const QCommandLineParser &) override
    {
        if (const int opened = session.openForReplies())
            return opened;

        std::uint16_t paper = 0;
        if (!EepromExchange().QueryParameter(PaperTypeParameter, &paper) || !PaperTypeFromValue(paper))
            return session.fail(ExitPrinter, {QStringLiteral("Get paper type error!"), QStringLiteral("获取纸张类型失败！")});
        if (*PaperTypeFromValue(paper) != PaperType::Marked)
            return session.fail(ExitPrinter, {QStringLiteral("The printer is set to receipt paper: the calibration needs "
                                                             "marked paper."),
                                              QStringLiteral("打印机设置为普通纸：黑标校准需要标记纸。")});

        std::vector<std::uint8_t> samples;
        switch (CollectMarkSamples(session.kind(), session.handle(), samples, &session.cancel())) {
        case CalibrationOutcome::WriteFailed:
            return session.fail(ExitPrinter, {QStringLiteral("Fail to write data!"), QStringLiteral("发送黑标校验指令失败！")});
        case CalibrationOutcome::ReadFailed:
            if (session.cancelled())
                return ExitDone;
            return session.fail(ExitPrinter, {QStringLiteral("Fail to read the port!"), QStringLiteral("读取查询黑标数据失败！")});
        case CalibrationOutcome::Collected:
            break;
        }
        const std::optional<std::uint8_t> threshold = readThreshold();
        if (!threshold)
            return session.fail(ExitPrinter,
                                {QStringLiteral("Fail to get the Mark Threshold Value!\r\nPlease check whether the "
                                                "printer is connected to the computer."),
                                 QStringLiteral("获取黑标极值失败！\r\n请检查打印机是否连接正确。")});
        QList<BiText> report;
        if (PrinterModel == 1)
            report = AnalyseMarkSamples(samples, *threshold);
        report << MarkClosingLine(*threshold);
        QStringList lines;
        for (const BiText &line : report)
            lines << session.text(line);
        session.result({{QStringLiteral("threshold"), ThresholdHexText(*threshold)},
                        {QStringLiteral("report"), QJsonArray::fromStringList(lines)}},
                       lines);
        return ExitDone;
    }
};

} // namespace

std::unique_ptr<Command> MakeCalibrate() { return std::make_unique<Calibrate>(); }

} // namespace veltar::cli
