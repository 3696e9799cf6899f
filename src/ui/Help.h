#pragma once
// The operator manual: one compiled help file per language, shown in the
// program's own help window (HelpWindow.h).
//
//   CurrentLanguage  help window title                   file
//   "English"        "VELTARUtility's Operator Manual"   Guide_en.chm
//   "Chinese"        "VELTARUtility 用户指南"             Guide_cn.chm
//   anything else    no help
//
// The file is looked for in the current working directory first, then beside
// the executable. UI thread only.

#include <QString>

class QWidget;

namespace veltar {

// Title of the help window of a language; empty for a language without help.
QString HelpTitle(const QString &language);
// File name of the manual of a language ("Guide_en.chm"); empty for a language without help.
QString HelpFileName(const QString &language);
// Full path of the help file: the working directory first, then the folder of
// the executable; empty when it is in neither.
QString FindHelpFile(const QString &fileName);

// Shows the manual of CurrentLanguage. When a window with its title is open it
// is raised, restored and activated; otherwise the file is opened in a new help
// window, or an error box says that it cannot be found. Any other language:
// nothing happens. window: the window that asked (F1) or the main window
// (Help menu, fromMenu true); messages are shown over it.
void ShowHelp(QWidget *window, bool fromMenu);

// F1 in the window (while it is the active window) calls ShowHelp(window, false).
void InstallHelpKey(QWidget *window);

} // namespace veltar
