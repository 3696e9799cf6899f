#pragma once
// The program's pictures, drawn in code: the program icon (window, notification
// area, about box) and the seven toolbar glyphs of the main window.

#include <QIcon>
#include <QString>

namespace veltar {

// A printer with a sheet of paper coming out.
QIcon ProgramIcon();

// Toolbar glyphs by name: "port", "monitor", "console", "checkmark",
// "download", "eeprom", "exit". An unknown name gives a null icon.
QIcon ToolbarIcon(const QString &name);

} // namespace veltar
