#pragma once
// CurrentLanguage and Printer.ini: [Printer] Language=English|Chinese, default "-1".
//
// Printer.ini is a file people edit by hand: section and key names are matched
// without regard to case, and a language change rewrites only the Language
// line, so comments, other sections and lines the program does not understand
// stay exactly as they were.

#include <QByteArray>
#include "storage/ConfigFile.h"

#include <QFont>
#include <QString>

namespace veltar {

extern QString CurrentLanguage;

inline bool IsEnglish() { return CurrentLanguage == QLatin1String("English"); }
inline bool IsChinese() { return CurrentLanguage == QLatin1String("Chinese"); }

// Printer.ini: where PrinterIniPath() (storage/ConfigFile.h) finds it.
QString IniFilePath();
// [Printer] Language with the default "-1".
QString ReadLanguageFromIni();
// Sets [Printer] Language in the file (a locked edit, see WriteIniValue);
// the result says why when the file was not written.
FileResult WriteLanguageToIni(const QString &language);

// Font of a window for a language: English and Chinese each have their own; any other value: nullopt-like (returns false).
bool FontForLanguage(const QString &language, QFont *font);

// Maps the two window fonts to fonts that exist on Linux (Chinese glyphs
// included). Called once at start by the program and by GUI tests.
void InstallFontSubstitutions();

} // namespace veltar
