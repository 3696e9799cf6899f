/*
 * Queries the printer for its sensor bytes and converts each byte to volts. A caller sends the
 * query, then receives on the same kind and handle; the reply goes straight into the caller's
 * array.
 */
#include "diagnostics/ADValues.h"

#include "link/PrinterLink.h"

#include <QLocale>

#include <cmath>

namespace veltar {

ADReadings ADValues{};

namespace {

constexpr std::uint8_t ADQuery[3] = {0x10, 0x04, 0x30};
constexpr int ADReplyTimeoutMs = 3000;

} // namespace

// Index i here names reply byte i, so reordering the rows would mislabel the voltages and the CSV
// columns.
const std::array<ADSensor, 9> ADSensors{{
    {"paper", "Paper sensor", "    纸传感器"},
    {"paper_near_end", "Paper near end sensor", "           纸将近传感器"},
    {"head_temperature", "Print Head temperature sensor", "               打印头温度传感器"},
    {"head_voltage", "Print Head voltage sensor", "        打印头电压传感器"},
    {"paper_load", "Paper load sensor", "        上纸传感器"},
    {"retraction", "    Retraction sensor", "   纸张回收传感器"},
    {"paper_out", "  Paper out sensor", "        出纸传感器"},
    {"form_in", "     Form in sensor", "       入纸传感器"},
    {"position", "    Position sensor", "       位置传感器"},
}};

// Rounds in millivolts, then scales to volts: raw 100 gives 980.39, then 980, then 0.98.
double ADVoltage(std::uint8_t raw) { return std::round(raw * 2500.0 / 255.0) / 1000.0; }

QString ADVoltageText(std::uint8_t raw, const QLocale &locale)
{
    return locale.toString(raw * 2.5 / 255.0, 'f', 3);
}

bool SendADQuery(int kind, int handle, const Waker *cancel)
{
    return SendToPrinter(kind, handle, ADQuery, sizeof ADQuery, cancel);
}

bool ReceiveADReply(int kind, int handle, ADReadings &readings, const Waker *cancel, int timeoutMs)
{
    const ReceiveMode mode = kind == PortCom ? ReceiveMode::WholeQueue : ReceiveMode::FirstData;
    // A timeout of 0 is passed on unchanged; a negative one selects the scaled default.
    return ReceiveFromPrinter(kind, handle, readings.data(), timeoutMs >= 0 ? timeoutMs : scaledMs(ADReplyTimeoutMs),
                              static_cast<int>(readings.size()), mode, cancel);
}

} // namespace veltar
