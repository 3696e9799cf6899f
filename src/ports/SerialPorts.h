#pragma once
// Serial ports present on this machine, by their stable names: the on-board
// ports (/dev/ttyS*, those with a UART behind them) and USB serial adapters
// (/dev/ttyUSB*, /dev/ttyACM*) with their /dev/serial/by-id/ name, which
// stays the same whichever socket the adapter is plugged into.
//
// An adapter that no COM name points at yet is given the first COM name that
// stands for no real port, and Printer.ini [Ports] records it, so the port
// dialog's COM list and `veltar ports` reach it without editing the file.

#include <QString>
#include <vector>

namespace veltar {

struct SerialDevice {
    QString path;       // /dev/ttyUSB0
    QString stableName; // /dev/serial/by-id/usb-FTDI_..., empty when there is none
    QString comName;    // COM name that maps to it, empty when none
};

// The roots a test points at a fixture instead of the real system.
struct SystemRoots {
    QString dev = QStringLiteral("/dev");
    QString sys = QStringLiteral("/sys");
};

// The device a path names with every link resolved (/dev/serial/by-id/... ->
// /dev/ttyUSB0); a path that does not resolve comes back tidied but unresolved.
QString CanonicalDevicePath(const QString &path);

// Every serial port found: ttyS ports with a UART first, then the adapters, each sorted by name.
std::vector<SerialDevice> FindSerialDevices(const SystemRoots &roots = {});

// Fills comName for every device: from the port map where a COM name maps to it
// (by any of its names), else a free COM name written to [Ports] (adapters only).
// A COM name is free when the map gives its default device and that device has
// no UART behind it (or does not exist).
void AssignComNames(std::vector<SerialDevice> &devices, const SystemRoots &roots = {});

// The name a device is best shown and mapped by.
inline QString StableName(const SerialDevice &d) { return d.stableName.isEmpty() ? d.path : d.stableName; }

} // namespace veltar
