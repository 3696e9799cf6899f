#pragma once
// Where Printer.ini lives, for the port map and the language alike:
//   $VELTAR_CONFIG_DIR/Printer.ini when that variable is set (tests, demos);
//   beside the executable when its folder is writable and the program is not
//   installed (a build tree, a portable copy); installed means the executable
//   sits in <prefix>/bin beside <prefix>/share/VELTARUtility, whatever the prefix;
//   otherwise $XDG_CONFIG_HOME/VELTARUtility/Printer.ini (~/.config by default).
// Under that file, the machine's Printer.ini (/etc/xdg/VELTARUtility, see
// SystemPrinterIniPaths) gives the port map and the language it leaves out.

#include "storage/SafeFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace veltar {

QString PrinterIniPath();

// The machine's Printer.ini files, read under the user's (system defaults of
// every user and service, as XDG lays them out): <dir>/VELTARUtility/Printer.ini
// for every folder of $XDG_CONFIG_DIRS (default /etc/xdg), the first most
// important. None while VELTAR_CONFIG_DIR names the one folder to use.
QStringList SystemPrinterIniPaths();

// The folder of the running executable (from /proc/self/exe, so that it works
// before or without an application object).
QString ExecutableDir();

// The rule above for a given executable folder. Split out so that it can be tested.
QString PrinterIniPathFor(const QString &exeDir);

// Printer.ini is edited by hand (comments, other sections, typos a technician
// will fix later): the program reads it without regard to the case of section
// and key names and changes only the value it writes, keeping every other byte.
// The value of key in section of an ini text, a null QString when absent.
// Names match case-insensitively; the first matching section and key count.
// The value is trimmed, a comment after ';' is dropped, and surrounding
// quotes are removed.
QString IniValue(const QByteArray &content, const QString &section, const QString &key);
// The ini text with key in section set to value, every other byte kept: the
// value of the existing key line is replaced, or the key is added at the end
// of its section, or the section with the key is appended. New lines use the
// file's line ends.
QByteArray WithIniValue(const QByteArray &content, const QString &section, const QString &key,
                        const QString &value);

// The value of key in section of the file at path; a null QString when the
// file or the key is absent, or when the path is not a regular file (a FIFO
// in its place is not waited on).
QString ReadIniValue(const QString &path, const QString &section, const QString &key);
// The value of key in section from the user's file at userPath, else from the
// machine's files (SystemPrinterIniPaths) in their order: what the user's file
// sets wins, what it leaves out comes from the machine's. `from`, when given,
// takes the file the value came from (empty when none has it).
QString ReadLayeredIniValue(const QString &userPath, const QString &section, const QString &key,
                            QString *from = nullptr);
// Sets key in section of the file at path (created with its folder when
// missing) as one locked read-modify-write: the folder's advisory lock is
// held from the read to the rename, so that edits of the window and the tool
// at the same moment both survive. The file is written by WriteFileSafely:
// a file that cannot be read or written stays as it was, and the result
// gives the reason. A new file takes newFileMode (less the umask).
FileResult WriteIniValue(const QString &path, const QString &section, const QString &key, const QString &value,
                         mode_t newFileMode = DefaultFileMode);

} // namespace veltar
