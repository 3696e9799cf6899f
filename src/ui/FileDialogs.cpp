/*
 * Loads Qt's Chinese texts, widens what a dialog lists under one filter, and asks for and writes a
 * file. AskSaveFileName only returns a path; SaveChosenFile does the writing and reports a
 * failure, so the two are used one after the other. The installed translator is the one state kept
 * between calls.
 */
#include "ui/FileDialogs.h"

#include "storage/SafeFile.h"
#include "ui/Language.h"
#include "ui/Messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLibraryInfo>
#include <QTranslator>

namespace veltar {

void InstallQtTranslation(const QString &language)
{
    // Kept across calls so that the next call can take the old translator out before it decides on
    // a new one; null while none is installed.
    static QTranslator *installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (language != QLatin1String("Chinese"))
        return;
    auto *translator = new QTranslator;
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

QString AllFilesFilter()
{
    return InCurrentLanguage({QStringLiteral("All File(*.*)"), QStringLiteral("所有文件(*.*)")});
}

void ListEveryFileFor(QFileDialog *dialog, const QString &filter)
{
    const auto apply = [dialog, filter](const QString &selected) {
        if (selected != filter)
            return;
        // The dialog has just set the filter's patterns on its model: widen them.
        if (auto *model = dialog->findChild<QFileSystemModel *>())
            model->setNameFilters({QStringLiteral("*")});
    };
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog, apply);
    // filterSelected comes when the user picks a filter, so the one selected beforehand is applied
    // once here.
    apply(dialog->selectedNameFilter());
}

QString AskSaveFileName(QWidget *parent, const QString &folder, const QString &fileName, const QString &filter,
                        const QString &suffix)
{
    QFileDialog dialog(parent, QString(), folder, filter);
    dialog.setObjectName(QStringLiteral("dlgSaveFile"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool SaveChosenFile(QWidget *parent, const QString &path, const QByteArray &content)
{
    const FileResult written = WriteFileSafely(path, content);
    if (!written) {
        const QString shown = QDir::toNativeSeparators(path);
        // The two-argument arg fills both places in one pass, so a "%2" inside the path is left as
        // it is.
        OutputError(QStringLiteral("Could not save \"%1\": %2").arg(shown, written.reason),
                    QStringLiteral("文件 “%1”保存失败：%2").arg(shown, written.reason), parent);
    }
    return written.ok;
}

} // namespace veltar
