#include "ui/Language.h"

#include "storage/ConfigFile.h"
#include "link/PrinterLink.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

#include <clocale>
#include <system_error>

#include <fontconfig/fontconfig.h>


namespace veltar {

QString CurrentLanguage = QStringLiteral("-1");

namespace {

std::optional<QString> g_systemLanguageOverride;

const QString PrinterSection = QStringLiteral("Printer");
const QString LanguageKey = QStringLiteral("Language");

} // namespace

QString InCurrentLanguage(const BiText &text) { return IsChinese() ? text.cn : text.en; }

QString IniFilePath()
{
    return PrinterIniPath();
}

QString ReadLanguageFromIni()
{
    const QString value = ReadLayeredIniValue(IniFilePath(), PrinterSection, LanguageKey);
    return value.isNull() ? SystemLanguage() : value;
}

QString LanguageOfLocale(const QString &localeName)
{
    const QString language = localeName.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    return language.compare(QLatin1String("zh"), Qt::CaseInsensitive) == 0 ? QStringLiteral("Chinese")
                                                                             : QStringLiteral("English");
}

QString SystemLanguage()
{
    if (g_systemLanguageOverride)
        return *g_systemLanguageOverride;
    // The user's first choice of interface language (LANGUAGE, then
    // LC_ALL / LC_MESSAGES / LANG); read once, as the locale is.
    static const QString system = [] {
        const QLocale locale = QLocale::system();
        return LanguageOfLocale(locale.uiLanguages().value(0, locale.name()));
    }();
    return system;
}

void SetSystemLanguageOverride(std::optional<QString> language) { g_systemLanguageOverride = std::move(language); }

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

FontConfigurationPreload::FontConfigurationPreload()
{
    std::setlocale(LC_ALL, "");
    try {
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
        // No thread: the configuration is read when first needed, as without this.
    }
}

void FontConfigurationPreload::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace veltar
