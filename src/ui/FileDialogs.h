#pragma once
// What the program's file dialogs share: Qt's own texts in the program's
// language, and a filter that shows "All File(*.*)" but lists every file.

#include <QString>

class QFileDialog;

namespace veltar {

// Qt's own texts (the file dialogs' "Look in:", "Cancel", the message boxes'
// buttons) in Chinese when language is "Chinese", in English otherwise. Uses
// the translations of the Qt installation (Debian: qt6-translations-l10n);
// without them the texts stay English. UI thread.
void InstallQtTranslation(const QString &language);

// "All File(*.*)" read the Windows way: every file, with or without a dot in
// its name (Qt takes "*.*" literally and would leave out "README"). Call
// after the dialog's name filters are set; filter is one of them.
void ListEveryFileFor(QFileDialog *dialog, const QString &filter);

} // namespace veltar
