#include "ui/Language.h"

#include "link/ConfigFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStringList>

namespace veltar {

QString CurrentLanguage = QStringLiteral("-1");

namespace {
const QString LanguageKey = QStringLiteral("Printer/Language");
const QString NoLanguage = QStringLiteral("-1");
} // namespace

QString IniFilePath()
{
    return PrinterIniPath();
}

QString ReadLanguageFromIni()
{
    const QSettings ini(IniFilePath(), QSettings::IniFormat);
    const QVariant value = ini.value(LanguageKey, NoLanguage);
    // A value with a comma reads back as a list; keep it as the text it was.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

bool WriteLanguageToIni(const QString &language)
{
    QSettings ini(IniFilePath(), QSettings::IniFormat);
    ini.setValue(LanguageKey, language);
    ini.sync();
    return ini.status() == QSettings::NoError;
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
