#pragma once
// The serial transport: line settings, the receive modes and the CTS test.
// OpenComPort and IsComClearToSend (PrinterLink.h) are implemented here.

#include "link/PrinterLink.h"

#include <termios.h>

namespace veltar {

// Puts the line settings into t: raw mode, receiver on, modem control lines
// ignored, the speed (4800, 9600, 19200, 38400, 57600 or 115200), 5 to 8 data
// bits, one stop bit for 1, two for 2 (any other value keeps t's), parity "Even"/"Odd" (anything
// else: none; input parity checking stays off), "XON/XOFF" software flow
// control (anything else: RTS/CTS), reads that return at once.
// False for a speed or a data length that the line cannot take.
bool ApplyComLine(termios &t, int baudRate, int dataBits, int stopBits, const QString &flowControl,
                  const QString &parity);

// ReceiveFromPrinter on an open serial descriptor.
bool ReceiveFromCom(int fd, std::uint8_t *buffer, int timeoutMs, int count, ReceiveMode mode,
                    const Waker *cancel, int *received = nullptr);

} // namespace veltar
