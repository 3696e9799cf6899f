#pragma once
// CurrentLanguage and Printer.ini: [Printer] Language=English|Chinese.
//
// Until someone picks a language (no Printer.ini, or no Language in it) the
// program speaks the system's: Chinese under a zh_* locale, English under any
// other, in captions and messages alike; the file is not written for that.
// A value that is set keeps its meaning: "English", "Chinese", or anything
// else ("-1", "french"), which shows Chinese main-window captions and no
// message boxes.
//
// Printer.ini is a file people edit by hand: section and key names are matched
// without regard to case, and a language change rewrites only the Language
// line, so comments, other sections and lines the program does not understand
// stay exactly as they were.

#include <QByteArray>
#include "storage/ConfigFile.h"

#include <QFont>
#include <QString>

#include <optional>
#include <thread>

namespace veltar {

extern QString CurrentLanguage;

inline bool IsEnglish() { return CurrentLanguage == QLatin1String("English"); }
inline bool IsChinese() { return CurrentLanguage == QLatin1String("Chinese"); }

struct BiText;
// The Chinese text when CurrentLanguage is "Chinese", the English one otherwise.
QString InCurrentLanguage(const BiText &text);

// Printer.ini: where PrinterIniPath() (storage/ConfigFile.h) finds it.
QString IniFilePath();
// [Printer] Language as the file holds it; SystemLanguage() when the file
// or the key is absent (or cannot be read).
QString ReadLanguageFromIni();
// "Chinese" when the first language of the system's user interface is
// Chinese, "English" otherwise; and the same judgement of one locale name
// ("zh_CN.UTF-8", "zh-Hant-TW", "en_US", "C").
QString SystemLanguage();
QString LanguageOfLocale(const QString &localeName);
// Tests: the language SystemLanguage() gives; std::nullopt asks the system again.
void SetSystemLanguageOverride(std::optional<QString> language);
// Sets [Printer] Language in the file (a locked edit, see WriteIniValue);
// the result says why when the file was not written.
FileResult WriteLanguageToIni(const QString &language);

// Font of a window for a language: English and Chinese each have their own; any other value: nullopt-like (returns false).
bool FontForLanguage(const QString &language, QFont *font);

// Maps the two window fonts to fonts that exist on Linux (Chinese glyphs
// included). Called once at start by the program and by GUI tests.
void InstallFontSubstitutions();

// Reads the system's font configuration (fontconfig's files and caches, a few
// milliseconds) on a thread of its own, from construction until wait(): made
// before the application object, it is read while the program connects to the
// display rather than when the first widget measures its text. The locale is
// taken from the environment first, as QCoreApplication does, so that the
// files are read under the locale they would have been read under then.
class FontConfigurationPreload {
public:
    FontConfigurationPreload();
    ~FontConfigurationPreload() { wait(); }
    FontConfigurationPreload(const FontConfigurationPreload &) = delete;
    FontConfigurationPreload &operator=(const FontConfigurationPreload &) = delete;
    void wait();

private:
    std::thread m_thread;
};

} // namespace veltar
