#pragma once
// Black-mark calibration: the command that makes the printer feed and sample
// its mark sensor, the collection of the samples, and their analysis
// millimetre by millimetre into the lines of the calibration report.

#include "clock/Clock.h"
#include "link/PrinterLink.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace veltar {

// EEPROM parameters of the mark sensor.
constexpr int MarkThresholdParameter = 57;
constexpr int PaperTypeParameter = 18;
constexpr int ManualCalibrationParameter = 76;

// The most samples the printer's reply may bring.
constexpr int MarkSampleCapacity = 5000;

// The scan: sample 0 is a header; from sample 1 on every 8 samples are one
// millimetre of paper, 250 millimetres in all.
constexpr int MarkSamplesPerMillimetre = 8;
constexpr int MarkScanMillimetres = 250;

// A sensor byte in volts: v × 5 / 256.
double MarkVoltage(std::uint8_t value);
// The same with two decimals ("%1.2f").
QString MarkVoltageText(std::uint8_t value);

// The threshold as the threshold box shows it: two upper-case hex digits ("05").
QString ThresholdHexText(std::uint8_t threshold);

enum class PaperType { Receipt, Marked };
// Parameter 18: 0 receipt paper, 1 marked paper; anything else is no answer.
std::optional<PaperType> PaperTypeFromValue(std::uint16_t value);

// The 28 bytes of the calibration: automatic status off, manual calibration
// enabled, initialise, mark feed, mark calibration.
QByteArray CheckMarkCommand();

enum class CalibrationOutcome { Collected, WriteFailed, ReadFailed };

// Sends the calibration command over an open port, waits 5000 ms for the
// printer to feed and sample, then takes what it sent (at most
// MarkSampleCapacity bytes) into samples, which holds exactly the bytes that
// came. ReadFailed when nothing came or cancel was woken.
CalibrationOutcome CollectMarkSamples(int kind, int handle, std::vector<std::uint8_t> &samples,
                                      const Waker *cancel = nullptr);

// One millimetre of the scan: the largest, the smallest and the last of its
// 8 samples (sensor bytes; samples the printer did not send count as 0).
struct MarkGroup {
    std::uint8_t max = 0;
    std::uint8_t min = 0;
    std::uint8_t last = 0;
};

// The analysis: the millimetres looked at, in order, until a mark is found
// or the scan ends. A mark is found when the run of millimetres whose Max
// reaches the threshold passes three (the fourth when the run starts at 0,
// the third after a millimetre below the threshold).
struct MarkScan {
    std::vector<MarkGroup> groups;
    std::optional<int> markMillimetre; // where the mark was confirmed (the last group)
    int markRunStart = 0;              // with a mark: the first millimetre of the run that confirmed it
};
MarkScan ScanMarkSamples(const std::vector<std::uint8_t> &samples, std::uint8_t threshold);

// The report of the samples (byte 0 is a header): one line per millimetre
// (8 samples from sample 1 on) until a mark is found or 250 millimetres are
// done, then the line that tells where the mark is. Samples the printer did
// not send count as 0 V.
QList<BiText> AnalyseMarkSamples(const std::vector<std::uint8_t> &samples, std::uint8_t threshold);

// The report's last line: the threshold in volts and in hex ("%2X").
BiText MarkClosingLine(std::uint8_t threshold);

// The calibration's failure texts: the paper type could not be read, the
// calibration command could not be written, the sample stream could not be
// read, the threshold could not be read afterwards.
BiText PaperTypeErrorText();
BiText CalibrationWriteFailedText();
BiText CalibrationReadFailedText();
BiText ThresholdReadFailedText();

} // namespace veltar
