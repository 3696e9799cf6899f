#include "ui/Icons.h"

#include <QFile>
#include <QHash>

namespace veltar {

QIcon PictureIcon(const QString &name)
{
    // One icon per picture, so that what it has rendered is rendered once.
    // Kept for the life of the process: pixmaps must not outlive the
    // application object, which static objects would.
    static auto *icons = new QHash<QString, QIcon>;
    const auto found = icons->constFind(name);
    if (found != icons->constEnd())
        return *found;
    const QString path = QStringLiteral(":/icons/%1.svg").arg(name);
    const QIcon icon = QFile::exists(path) ? QIcon(path) : QIcon();
    icons->insert(name, icon);
    return icon;
}

QIcon ProgramIcon() { return PictureIcon(QStringLiteral("program")); }

QIcon ToolbarIcon(const QString &name)
{
    static const char *const glyphs[] = {"port", "monitor", "console", "checkmark", "download", "eeprom", "exit"};
    for (const char *glyph : glyphs) {
        if (name == QLatin1String(glyph))
            return PictureIcon(name);
    }
    return QIcon();
}

} // namespace veltar
