/*
 * Picks the path of Printer.ini by trying the environment variable, the executable's folder and
 * the user's configuration folder in that order; the first that qualifies wins. It only builds the
 * path and creates neither folder nor file.
 */
#include "link/ConfigFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace veltar {

namespace {
const QString IniName = QStringLiteral("Printer.ini");
} // namespace

QString ExecutableDir()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString PrinterIniPathFor(const QString &exeDir, const QString &installDir)
{
    const QString configDir = qEnvironmentVariable("VELTAR_CONFIG_DIR");
    if (!configDir.isEmpty())
        return QDir(configDir).filePath(IniName);

    const QString exe = QDir::cleanPath(exeDir);
    // Cleaning both sides lets "/opt/x/" match "/opt/x". An empty install folder never counts as
    // installed.
    const bool installed = !installDir.isEmpty() && exe == QDir::cleanPath(installDir);
    if (!exe.isEmpty() && !installed && ::access(QFile::encodeName(exe).constData(), W_OK) == 0)
        return QDir(exe).filePath(IniName);

    // QStandardPaths honours XDG_CONFIG_HOME and falls back to ~/.config.
    const QString xdg = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(xdg).filePath(QStringLiteral("VELTARUtility/") + IniName);
}

QString PrinterIniPath()
{
    return PrinterIniPathFor(ExecutableDir(), QStringLiteral(VELTAR_INSTALL_BINDIR));
}

} // namespace veltar
