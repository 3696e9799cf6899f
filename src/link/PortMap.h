#pragma once
// The port map: turns the names the dialogs offer ("COM1".."COM8",
// "LPT1".."LPT4") into device paths.
//   defaults: COMn -> /dev/ttyS(n-1), LPTn -> /dev/lp(n-1)
//   overridden by Printer.ini section [Ports] (COM1=/dev/ttyUSB0)
//   overridden by the environment: VELTAR_PORT_COM1=/path (tests, the demo)

#include <QString>

namespace veltar {

// Device path of a port name; an empty string for a name that is not a port name.
QString DevicePathFor(const QString &portName);
// Where Printer.ini is read from for the [Ports] section; set by the application at start.
void SetPortMapIniFile(const QString &iniPath);

} // namespace veltar
