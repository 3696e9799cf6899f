#pragma once
// The program's pictures: SVG files under resources/icons, built into the
// program and rendered by Qt's SVG module at whatever size and scale a
// screen asks for. The sizes the main window shows at start are rendered the
// same way at build time (src/ui/CMakeLists.txt), so that the first window
// does not load the SVG module. A picture is changed by editing its file.

#include <QIcon>
#include <QString>

class QApplication;

namespace veltar {

// A printer with a sheet of paper coming out (window, notification area, about box).
QIcon ProgramIcon();

// Toolbar glyphs by name: "port", "monitor", "console", "checkmark",
// "download", "eeprom", "exit". An unknown name gives a null icon.
QIcon ToolbarIcon(const QString &name);

// The picture resources/icons/<name>.svg; a null icon when there is none.
QIcon PictureIcon(const QString &name);

// From now on the style's toolbar extension arrows (which every menu bar and
// toolbar asks for when it is made, and shows only when it overflows) are
// read when first drawn. Reading them at once, as Qt does, loads every image
// format plugin on the system to find the one for their PNG files.
void LoadToolbarArrowsWhenDrawn(QApplication &app);

} // namespace veltar
