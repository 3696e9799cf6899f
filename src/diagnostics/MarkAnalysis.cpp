/*
 * Turns a calibration into report lines that say where the black mark lies. CollectMarkSamples
 * exchanges data with the printer and yields raw bytes, ScanMarkSamples groups them by millimetre
 * and stops at the first confirmed mark, and AnalyseMarkSamples only words that scan. The analysis
 * works on its arguments alone, so it needs no open port.
 */
#include "diagnostics/MarkAnalysis.h"

#include "eeprom/SettingsRecord.h"

#include <algorithm>

namespace veltar {

namespace {

constexpr int GroupsToConfirm = 3; // a mark is found when the run counter passes this
constexpr int SamplingTimeMs = 5000;

// Samples 1 to 8 are millimetre 0, and 1993 to 2000 are millimetre 249. An index past the data
// reads as 0, so a millimetre cut short gets min 0 while max still comes from the samples present.
MarkGroup MarkGroupAt(const std::vector<std::uint8_t> &samples, int millimetre)
{
    auto sample = [&](int index) -> std::uint8_t {
        return index < static_cast<int>(samples.size()) ? samples[static_cast<std::size_t>(index)] : 0;
    };
    const int first = 1 + millimetre * MarkSamplesPerMillimetre;
    MarkGroup group;
    group.max = group.min = sample(first);
    for (int i = first + 1; i < first + MarkSamplesPerMillimetre; ++i) {
        group.max = std::max(group.max, sample(i));
        group.min = std::min(group.min, sample(i));
    }
    group.last = sample(first + MarkSamplesPerMillimetre - 1);
    return group;
}

} // namespace

// Dividing by 256.0 keeps the fraction: 128 gives 2.5 and the top value 255 gives about 4.98,
// never 5.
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
    // The lengths are spelled out because some of these strings contain zero bytes, where
    // QByteArray would otherwise stop.
    return QByteArray("\x1D\x61\x00", 3) + SettingsRecord(ManualCalibrationParameter, 1) + QByteArray("\x1B\x40", 2)
           + QByteArray("\x1D\x28\x41\x02\x00\x02\x04", 7) + QByteArray("\x1D\x28\x41\x02\x00\x02\x07", 7);
}

CalibrationOutcome CollectMarkSamples(int kind, int handle, std::vector<std::uint8_t> &samples, const Waker *cancel)
{
    // Sized in full because the receive call writes straight into it. Failed returns leave it at
    // this size, so the size means something only after Collected.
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
        // Nothing else can reach this local Waker to wake it, so the pause runs its full time.
        Waker pause;
        pause.sleepFor(scaledMs(SamplingTimeMs));
    }
    const ReceiveMode mode = kind == PortCom ? ReceiveMode::WholeQueue : ReceiveMode::FirstData;
    int received = 0;
    if (!ReceiveFromPrinter(kind, handle, samples.data(), 0, MarkSampleCapacity, mode, cancel, &received))
        return CalibrationOutcome::ReadFailed;
    samples.resize(static_cast<std::size_t>(received)); // the analysis reads what is missing as 0 V
    return CalibrationOutcome::Collected;
}

MarkScan ScanMarkSamples(const std::vector<std::uint8_t> &samples, std::uint8_t threshold)
{
    const double thresholdVolts = MarkVoltage(threshold);
    MarkScan scan;
    int run = 0;
    for (int g = 0; g < MarkScanMillimetres; ++g) {
        const MarkGroup group = MarkGroupAt(samples, g);
        scan.groups.push_back(group);
        // A max equal to the threshold counts as reaching it. The reset does not skip ++run below,
        // so a low millimetre itself counts 1: if 5 is low and 6, 7 and 8 reach the threshold, run
        // goes 1, 2, 3, 4 and the mark is confirmed at 8 with markRunStart 6.
        if (thresholdVolts > MarkVoltage(group.max)) {
            run = 0;
            scan.markRunStart = g + 1;
        }
        ++run;
        if (run > GroupsToConfirm) {
            scan.markMillimetre = g;
            break;
        }
    }
    return scan;
}

QList<BiText> AnalyseMarkSamples(const std::vector<std::uint8_t> &samples, std::uint8_t threshold)
{
    const MarkScan scan = ScanMarkSamples(samples, threshold);
    QList<BiText> lines;
    for (int g = 0; g < static_cast<int>(scan.groups.size()); ++g) {
        const MarkGroup &group = scan.groups[static_cast<std::size_t>(g)];
        // Two spaces stand in for each missing digit of the millimetre number.
        const char *pad = g < 10 ? "mm:    " : g < 100 ? "mm:  " : "mm:";
        const QString line = QStringLiteral("l= %1%2U=%3V->Max=%4V,Min=%5V,dif=%6V")
                                 .arg(g)
                                 .arg(QLatin1String(pad), MarkVoltageText(group.last), MarkVoltageText(group.max),
                                      MarkVoltageText(group.min),
                                      QString::asprintf("%1.2f", MarkVoltage(group.max) - MarkVoltage(group.min)));
        lines.append({line, line});
    }
    if (scan.markMillimetre) {
        const int g = *scan.markMillimetre;
        // The scan stops at the confirming group, so back() is group g. For g = 8 the text begins
        // "Lg=64,steps=8mm".
        const QString where = QStringLiteral("Lg=%1,steps=%2mm,U=%3V")
                                  .arg(g * MarkSamplesPerMillimetre)
                                  .arg(g)
                                  .arg(MarkVoltageText(scan.groups.back().max));
        lines.append({QStringLiteral("Black mark found ! ") + where, QStringLiteral("找到黑标！ ") + where});
    }
    return lines;
}

BiText MarkClosingLine(std::uint8_t threshold)
{
    // %2X pads with a blank where ThresholdHexText pads with a zero: threshold 5 reads "0.10V
    // (Hex: 5)".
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
