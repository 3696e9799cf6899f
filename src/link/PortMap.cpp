#include "link/PortMap.h"

#include "storage/ConfigFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

namespace veltar {

namespace {

QMutex g_iniMutex;
QString g_iniFile; // set by the application; VELTAR_CONFIG_DIR wins, as for the language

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

QString PortMapIniFile()
{
    if (!qEnvironmentVariableIsEmpty("VELTAR_CONFIG_DIR"))
        return PrinterIniPath();
    {
        QMutexLocker lock(&g_iniMutex);
        if (!g_iniFile.isEmpty())
            return g_iniFile;
    }
    return PrinterIniPath();
}

PortMapping MapPort(const QString &portName)
{
    if (portName.startsWith(QLatin1Char('/')))
        return {portName, PortSource::GivenPath, {}};

    const QString fallback = defaultPath(portName);
    if (fallback.isEmpty())
        return {};

    const QByteArray variable = ("VELTAR_PORT_" + portName).toLatin1();
    const QString fromEnv = qEnvironmentVariable(variable.constData());
    if (!fromEnv.isEmpty())
        return {fromEnv, PortSource::Environment, QString::fromLatin1(variable)};

    // Read on every call: the file is tiny and may be edited while the program runs.
    // The user's file over the machine's (SystemPrinterIniPaths): one port map
    // for the services and every user, each user free to change a port.
    QString ini;
    const QString fromIni = ReadLayeredIniValue(PortMapIniFile(), QStringLiteral("Ports"), portName, &ini).trimmed();
    if (!fromIni.isEmpty())
        return {fromIni, PortSource::IniFile, ini};
    return {fallback, PortSource::Default, {}};
}

QString DevicePathFor(const QString &portName)
{
    return MapPort(portName).path;
}

void SetPortMapIniFile(const QString &iniPath)
{
    QMutexLocker lock(&g_iniMutex);
    g_iniFile = iniPath;
}

FileResult WritePortMapping(const QString &portName, const QString &path)
{
    return WriteIniValue(PortMapIniFile(), QStringLiteral("Ports"), portName, path);
}

} // namespace veltar
