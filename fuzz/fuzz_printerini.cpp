// Printer.ini as any bytes: reading never fails, and after the language is set
// it reads back, and setting it again changes nothing.

#include "ui/Language.h"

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
    return 0;
}
