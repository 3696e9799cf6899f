#include "link/PortMap.h"

#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>

namespace veltar {

namespace {

QMutex g_iniMutex;
QString g_iniFile; // set by the application; VELTAR_CONFIG_DIR wins, as for the language

QString iniFile()
{
    const QString configDir = qEnvironmentVariable("VELTAR_CONFIG_DIR");
    if (!configDir.isEmpty())
        return QDir(configDir).filePath(QStringLiteral("Printer.ini"));
    QMutexLocker lock(&g_iniMutex);
    return g_iniFile;
}

QString defaultPath(const QString &portName)
{
    static const QRegularExpression pattern(QStringLiteral("^(COM([1-8])|LPT([1-4]))$"));
    const QRegularExpressionMatch m = pattern.match(portName);
    if (!m.hasMatch())
        return {};
    if (!m.captured(2).isEmpty())
        return QStringLiteral("/dev/ttyS%1").arg(m.captured(2).toInt() - 1);
    return QStringLiteral("/dev/lp%1").arg(m.captured(3).toInt() - 1);
}

} // namespace

QString DevicePathFor(const QString &portName)
{
    const QString fallback = defaultPath(portName);
    if (fallback.isEmpty())
        return {};

    const QString fromEnv = qEnvironmentVariable(("VELTAR_PORT_" + portName).toLatin1().constData());
    if (!fromEnv.isEmpty())
        return fromEnv;

    // Read on every call: the file is tiny and may be edited while the program runs.
    const QString ini = iniFile();
    if (!ini.isEmpty() && QFile::exists(ini)) {
        const QSettings settings(ini, QSettings::IniFormat);
        const QVariant value = settings.value(QStringLiteral("Ports/") + portName);
        // A path with a comma reads back as a list; keep it as the text it was.
        const QString fromIni = (value.typeId() == QMetaType::QStringList
                                     ? value.toStringList().join(QLatin1Char(','))
                                     : value.toString())
                                    .trimmed();
        if (!fromIni.isEmpty())
            return fromIni;
    }
    return fallback;
}

void SetPortMapIniFile(const QString &iniPath)
{
    QMutexLocker lock(&g_iniMutex);
    g_iniFile = iniPath;
}

} // namespace veltar
