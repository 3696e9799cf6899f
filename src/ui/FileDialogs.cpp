#include "ui/FileDialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLibraryInfo>
#include <QTranslator>

namespace veltar {

void InstallQtTranslation(const QString &language)
{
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
    apply(dialog->selectedNameFilter());
}

} // namespace veltar
