#pragma once
// What the program's file dialogs share: Qt's own texts in the program's
// language, a filter that shows "All File(*.*)" but lists every file, and
// saving a file that the program makes where the user chose.

#include <QByteArray>
#include <QString>

class QFileDialog;
class QWidget;

namespace veltar {

// Qt's own texts (the file dialogs' "Look in:", "Cancel", the message boxes'
// buttons) in Chinese when language is "Chinese", in English otherwise. Uses
// the translations of the Qt installation (Debian: qt6-translations-l10n);
// without them the texts stay English. UI thread.
void InstallQtTranslation(const QString &language);

// The filter "All File(*.*)", its name in CurrentLanguage ("所有文件(*.*)").
QString AllFilesFilter();

// "All File(*.*)" read the Windows way: every file, with or without a dot in
// its name (Qt takes "*.*" literally and would leave out "README"). Call
// after the dialog's name filters are set; filter is one of them.
void ListEveryFileFor(QFileDialog *dialog, const QString &filter);

// Asks where to save a file the program makes (a chart's readings, a
// picture): Qt's own save dialog, named "dlgSaveFile", opened in folder with
// fileName proposed, one name filter such as "CSV File(*.csv)" (its name in
// the program's language, as every filter's is) and the
// suffix added to a name typed without one. The chosen path, or empty when
// the user cancelled.
QString AskSaveFileName(QWidget *parent, const QString &folder, const QString &fileName, const QString &filter,
                        const QString &suffix);

// Writes content to path through WriteFileSafely; when that fails, an error
// box names the file and the system's reason. True when the file is written.
bool SaveChosenFile(QWidget *parent, const QString &path, const QByteArray &content);

} // namespace veltar
