#pragma once
// The port map: turns the names the dialogs offer ("COM1".."COM8",
// "LPT1".."LPT4") into device paths.
//   defaults: COMn -> /dev/ttyS(n-1), LPTn -> /dev/lp(n-1)
//   overridden by Printer.ini section [Ports] (COM1=/dev/ttyUSB0, or a stable
//   name such as COM1=/dev/serial/by-id/usb-FTDI_..._A1B2-if00-port0): the
//   user's file over the machine's (/etc/xdg/VELTARUtility/Printer.ini)
//   overridden by the environment: VELTAR_PORT_COM1=/path (tests, the demo)
// An absolute path given where a port name is expected (the command-line
// tool's --port /dev/ttyUSB0) stands for itself.

#include "storage/SafeFile.h"

#include <QString>

namespace veltar {

// Where the path of a port name came from; the diagnosis of a port that does
// not open names it.
enum class PortSource { Default, IniFile, Environment, GivenPath };

struct PortMapping {
    QString path;   // empty for a name that is not a port name
    PortSource source = PortSource::Default;
    QString origin; // the Printer.ini file or the environment variable; empty otherwise
};

PortMapping MapPort(const QString &portName);
// MapPort(portName).path.
QString DevicePathFor(const QString &portName);
// Where Printer.ini is read from for the [Ports] section. Empty (the default):
// the shared location of PrinterIniPath(); VELTAR_CONFIG_DIR wins either way.
void SetPortMapIniFile(const QString &iniPath);
// The Printer.ini file the map reads.
QString PortMapIniFile();
// Writes [Ports] portName=path into that file (a locked edit, see
// WriteIniValue); the result says why when it cannot be written.
FileResult WritePortMapping(const QString &portName, const QString &path);

} // namespace veltar
