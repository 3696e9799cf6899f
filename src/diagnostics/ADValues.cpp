#include "diagnostics/ADValues.h"

#include "link/PrinterLink.h"

#include <QLocale>

namespace veltar {

ADReadings ADValues{};

namespace {

constexpr std::uint8_t ADQuery[3] = {0x10, 0x04, 0x30};
constexpr int ADReplyTimeoutMs = 3000;

} // namespace

QString ADVoltageText(std::uint8_t raw)
{
    return QLocale().toString(raw * 2.5 / 255.0, 'f', 3);
}

bool SendADQuery(int kind, int handle) { return SendToPrinter(kind, handle, ADQuery, sizeof ADQuery); }

bool ReceiveADReply(int kind, int handle, ADReadings &readings, const Waker *cancel)
{
    const ReceiveMode mode = kind == PortCom ? ReceiveMode::WholeQueue : ReceiveMode::FirstData;
    return ReceiveFromPrinter(kind, handle, readings.data(), scaledMs(ADReplyTimeoutMs),
                              static_cast<int>(readings.size()), mode, cancel);
}

} // namespace veltar
