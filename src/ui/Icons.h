#pragma once
// The program's pictures: SVG files under resources/icons, built into the
// program and rendered by Qt's SVG module at whatever size and scale a
// screen asks for. A picture is changed by editing its file.

#include <QIcon>
#include <QString>

namespace veltar {

// A printer with a sheet of paper coming out (window, notification area, about box).
QIcon ProgramIcon();

// Toolbar glyphs by name: "port", "monitor", "console", "checkmark",
// "download", "eeprom", "exit". An unknown name gives a null icon.
QIcon ToolbarIcon(const QString &name);

// The picture resources/icons/<name>.svg; a null icon when there is none.
QIcon PictureIcon(const QString &name);

} // namespace veltar
