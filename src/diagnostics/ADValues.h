#pragma once
// The AD converter's exchange and display format: the query 10 04 30, the
// nine sensor bytes it brings back, and each byte as a voltage.

#include "clock/Clock.h"

#include <QLocale>
#include <QString>
#include <array>
#include <cstdint>

namespace veltar {

// One raw converter reading (0..255) per sensor, in the order of the window's rows.
using ADReadings = std::array<std::uint8_t, 9>;

// The last readings shown: never cleared, so bytes that a short reply does
// not bring keep their previous values (zero at program start). Written on
// the UI thread only.
extern ADReadings ADValues;

// raw × 2.5 / 255 volts, rounded to three decimals (1.255 for 128).
double ADVoltage(std::uint8_t raw);
// ADVoltage with three decimals and the locale's decimal separator ("1.255").
QString ADVoltageText(std::uint8_t raw, const QLocale &locale = QLocale());

// The nine sensors in the order of the reply bytes: a stable identifier (the
// same in every language) and the caption of the AD converter window, with
// the window's own leading blanks.
struct ADSensor {
    const char *id;
    const char *english;
    const char *chinese;
};
extern const std::array<ADSensor, 9> ADSensors;

// Sends the AD query over an open port of kind PortCom or PortUsb; a write
// held by the printer ends at once when cancel is woken.
bool SendADQuery(int kind, int handle, const Waker *cancel = nullptr);
// Reads the reply into readings: serial, the bytes queued when the first
// arrive (at most nine, waiting up to 3000 ms, or timeoutMs when that is 0 or
// more); USB, one read of at most nine. Bytes the reply does not bring stay
// as they were. False when nothing came or cancel was woken.
bool ReceiveADReply(int kind, int handle, ADReadings &readings, const Waker *cancel = nullptr, int timeoutMs = -1);

} // namespace veltar
