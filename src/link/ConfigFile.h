#pragma once
// Where Printer.ini lives, for the port map and the language alike:
//   $VELTAR_CONFIG_DIR/Printer.ini when that variable is set (tests, demos);
//   beside the executable when its folder is writable and is not the folder
//   the program is installed to (a build tree, a portable copy);
//   otherwise $XDG_CONFIG_HOME/VELTARUtility/Printer.ini (~/.config by default).

#include <QString>

namespace veltar {

QString PrinterIniPath();

// The folder of the running executable (from /proc/self/exe, so that it works
// before or without an application object).
QString ExecutableDir();

// The rule above for a given executable folder; `installDir` is the folder the
// program is installed to. Split out so that it can be tested.
QString PrinterIniPathFor(const QString &exeDir, const QString &installDir);

} // namespace veltar
