#include "ui/Language.h"

#include "storage/ConfigFile.h"

#include <QCoreApplication>
#include <QStringList>


namespace veltar {

QString CurrentLanguage = QStringLiteral("-1");

namespace {

const QString NoLanguage = QStringLiteral("-1");
const QString PrinterSection = QStringLiteral("Printer");
const QString LanguageKey = QStringLiteral("Language");

} // namespace

QString IniFilePath()
{
    return PrinterIniPath();
}

QString ReadLanguageFromIni()
{
    const QString value = ReadLayeredIniValue(IniFilePath(), PrinterSection, LanguageKey);
    return value.isNull() ? NoLanguage : value;
}

FileResult WriteLanguageToIni(const QString &language)
{
    return WriteIniValue(IniFilePath(), PrinterSection, LanguageKey, language);
}

bool FontForLanguage(const QString &language, QFont *font)
{
    if (language == QLatin1String("English")) {
        *font = QFont(QStringLiteral("MS Sans Serif"), 9);
        return true;
    }
    if (language == QLatin1String("Chinese")) {
        *font = QFont(QStringLiteral("Arial"), 9);
        return true;
    }
    return false;
}

void InstallFontSubstitutions()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Metric-compatible fonts first (Liberation Sans, Nimbus Sans), so that
    // captions take the width they were laid out for; WenQuanYi Micro Hei
    // supplies the Chinese glyphs.
    const QStringList sans = {QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                              QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")};
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), sans);
    QFont::insertSubstitutions(QStringLiteral("Arial"), sans);
}

} // namespace veltar
