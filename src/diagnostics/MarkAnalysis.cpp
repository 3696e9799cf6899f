#include "diagnostics/MarkAnalysis.h"

#include "eeprom/SettingsRecord.h"

#include <algorithm>

namespace veltar {

namespace {

constexpr int SamplesPerMillimetre = 8;
constexpr int ScanEnd = 2001; // groups start below this sample index: 250 mm
constexpr int GroupsToConfirm = 3; // a mark is found when the run counter passes this
constexpr int SamplingTimeMs = 5000;

} // namespace

double MarkVoltage(std::uint8_t value) { return value * 5 / 256.0; }

QString MarkVoltageText(std::uint8_t value) { return QString::asprintf("%1.2f", MarkVoltage(value)); }

QString ThresholdHexText(std::uint8_t threshold) { return QString::asprintf("%02X", threshold); }

std::optional<PaperType> PaperTypeFromValue(std::uint16_t value)
{
    switch (value) {
    case 0:
        return PaperType::Receipt;
    case 1:
        return PaperType::Marked;
    default:
        return std::nullopt;
    }
}

QByteArray CheckMarkCommand()
{
    return QByteArray("\x1D\x61\x00", 3) + SettingsRecord(ManualCalibrationParameter, 1) + QByteArray("\x1B\x40", 2)
           + QByteArray("\x1D\x28\x41\x02\x00\x02\x04", 7) + QByteArray("\x1D\x28\x41\x02\x00\x02\x07", 7);
}

CalibrationOutcome CollectMarkSamples(int kind, int handle, std::vector<std::uint8_t> &samples, const Waker *cancel)
{
    samples.assign(MarkSampleCapacity, 0);
    const QByteArray command = CheckMarkCommand();
    if (!SendToPrinter(kind, handle, reinterpret_cast<const std::uint8_t *>(command.constData()),
                       static_cast<int>(command.size())))
        return CalibrationOutcome::WriteFailed;

    // The printer feeds the paper past the sensor while it samples; its
    // stream is taken whole once that time is over.
    if (cancel) {
        if (!cancel->sleepFor(scaledMs(SamplingTimeMs)))
            return CalibrationOutcome::ReadFailed;
    } else {
        Waker pause;
        pause.sleepFor(scaledMs(SamplingTimeMs));
    }
    const ReceiveMode mode = kind == PortCom ? ReceiveMode::WholeQueue : ReceiveMode::FirstData;
    if (!ReceiveFromPrinter(kind, handle, samples.data(), 0, MarkSampleCapacity, mode, cancel))
        return CalibrationOutcome::ReadFailed;
    return CalibrationOutcome::Collected;
}

QList<BiText> AnalyseMarkSamples(const std::vector<std::uint8_t> &samples, std::uint8_t threshold)
{
    auto sample = [&](int index) -> std::uint8_t {
        return index < static_cast<int>(samples.size()) ? samples[static_cast<std::size_t>(index)] : 0;
    };
    const double thresholdVolts = MarkVoltage(threshold);

    QList<BiText> lines;
    int run = 0;
    for (int g = 0, first = 1; first < ScanEnd; ++g, first += SamplesPerMillimetre) {
        std::uint8_t max = sample(first);
        std::uint8_t min = max;
        for (int i = first + 1; i < first + SamplesPerMillimetre; ++i) {
            max = std::max(max, sample(i));
            min = std::min(min, sample(i));
        }
        const std::uint8_t last = sample(first + SamplesPerMillimetre - 1);

        if (thresholdVolts > MarkVoltage(max))
            run = 0;
        ++run;

        const char *pad = g < 10 ? "mm:    " : g < 100 ? "mm:  " : "mm:";
        const QString line = QStringLiteral("l= %1%2U=%3V->Max=%4V,Min=%5V,dif=%6V")
                                 .arg(g)
                                 .arg(QLatin1String(pad), MarkVoltageText(last), MarkVoltageText(max),
                                      MarkVoltageText(min),
                                      QString::asprintf("%1.2f", MarkVoltage(max) - MarkVoltage(min)));
        lines.append({line, line});

        if (run > GroupsToConfirm) {
            const QString where = QStringLiteral("Lg=%1,steps=%2mm,U=%3V")
                                      .arg(g * SamplesPerMillimetre)
                                      .arg(g)
                                      .arg(MarkVoltageText(max));
            lines.append({QStringLiteral("Black mark found ! ") + where, QStringLiteral("找到黑标！ ") + where});
            break;
        }
    }
    return lines;
}

BiText MarkClosingLine(std::uint8_t threshold)
{
    const QString level = MarkVoltageText(threshold) + QStringLiteral("V (Hex:")
                          + QString::asprintf("%2X", threshold) + QStringLiteral(")");
    return {QStringLiteral("Actual Sensor Level = ") + level, QStringLiteral("传感器阀值 = ") + level};
}

BiText PaperTypeErrorText() { return {QStringLiteral("Get paper type error!"), QStringLiteral("获取纸张类型失败！")}; }

BiText CalibrationWriteFailedText()
{
    return {QStringLiteral("Fail to write data!"), QStringLiteral("发送黑标校验指令失败！")};
}

BiText CalibrationReadFailedText()
{
    return {QStringLiteral("Fail to read the port!"), QStringLiteral("读取查询黑标数据失败！")};
}

BiText ThresholdReadFailedText()
{
    return {QStringLiteral("Fail to get the Mark Threshold Value!\r\nPlease check whether the printer is connected "
                           "to the specified port correctly."),
            QStringLiteral("获取黑标极值失败！\r\n请检查打印机是否连接正确。")};
}

} // namespace veltar
