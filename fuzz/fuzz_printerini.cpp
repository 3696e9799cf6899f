// Printer.ini as any bytes: reading never fails, and after the language is set
// it reads back, and setting it again changes nothing. The same file read
// from disk gives the port map's [Ports] entry (a path, or the default when
// the entry is empty) and the [Security] password hash string, read as one
// or refused.

#include "eeprom/SettingsPassword.h"
#include "link/PortMap.h"
#include "ui/Language.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace veltar;
    const QString section = QStringLiteral("Printer");
    const QString key = QStringLiteral("Language");
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));

    (void)IniValue(content, section, key);
    const QByteArray written = WithIniValue(content, section, key, QStringLiteral("English"));
    if (IniValue(written, section, key) != QLatin1String("English"))
        std::abort();
    if (WithIniValue(written, section, key, QStringLiteral("English")) != written)
        std::abort();

    static QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Printer.ini"));
    {
        QFile file(ini);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(content);
    }

    SetPortMapIniFile(ini);
    const PortMapping com1 = MapPort(QStringLiteral("COM1"));
    const QString entry = IniValue(content, QStringLiteral("Ports"), QStringLiteral("COM1")).trimmed();
    if (entry.isEmpty() ? com1.path != QLatin1String("/dev/ttyS0") : com1.path != entry)
        std::abort();

    (void)IsSettingsPasswordHash(ReadSettingsPasswordHash(ini));
    return 0;
}
