/*
 * Maps a language to a window title and a manual, finds that file and shows it in a help window.
 * ShowHelp is where it comes together: an open window with the right title is brought back,
 * otherwise the file is searched for and a new window is made. No pointer to the window is kept;
 * its title is the key by which it is found again. InstallHelpKey leads F1 to the same path.
 */
#include "ui/Help.h"

#include "ui/HelpWindow.h"
#include "ui/Language.h"
#include "ui/Messages.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QShortcut>
#include <QWindow>

namespace veltar {

namespace {

// While a modal window is open every other window is blocked, the help window
// too. Making the help window transient for the modal one keeps it usable over
// the window in which F1 was pressed, and keeps it above that window.
void keepUsableOverModal(QWidget *help)
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == help)
        return;
    // winId() makes Qt create the native window. Before that windowHandle() can be null, for
    // instance for a help window that has not been shown yet.
    help->winId();
    modal->winId();
    if (QWindow *handle = help->windowHandle())
        handle->setTransientParent(modal->windowHandle());
}

void bringBack(QWidget *help)
{
    keepUsableOverModal(help);
    // Clears the minimized bit alone, so a window that was maximized before comes back maximized.
    if (help->isMinimized())
        help->setWindowState(help->windowState() & ~Qt::WindowMinimized);
    help->show();
    help->raise();
    help->activateWindow();
}

QWidget *openHelpWindow(const QString &title)
{
    // A minimized window still counts as visible, so it is found here and restored by bringBack.
    // Titles differ by language, so after a change of language the manual in the other language
    // gets its own window.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        if (widget->isVisible() && widget->windowTitle() == title)
            return widget;
    }
    return nullptr;
}

} // namespace

QString HelpTitle(const QString &language)
{
    if (language == QLatin1String("English"))
        return QStringLiteral("VELTARUtility's Operator Manual");
    if (language == QLatin1String("Chinese"))
        return QStringLiteral("VELTARUtility 用户指南");
    return {};
}

QString HelpFileName(const QString &language)
{
    if (language == QLatin1String("English"))
        return QStringLiteral("Guide_en.chm");
    if (language == QLatin1String("Chinese"))
        return QStringLiteral("Guide_cn.chm");
    return {};
}

QString FindHelpFile(const QString &fileName)
{
    if (fileName.isEmpty())
        return {};
    // An installed program keeps its manuals in <prefix>/share/VELTARUtility.
    const QString program = QCoreApplication::applicationDirPath();
    // The order decides when several folders hold the file. With the program in /opt/app/bin the
    // last entry becomes /opt/app/share/VELTARUtility.
    const QStringList folders{QDir::currentPath(), program,
                              QDir::cleanPath(program + QStringLiteral("/../share/VELTARUtility"))};
    for (const QString &folder : folders) {
        const QFileInfo file(QDir(folder).filePath(fileName));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

void ShowHelp(QWidget *window, bool fromMenu)
{
    // The menu names the file ".\Guide_en.chm", F1 "Guide_en.chm": the same
    // file in the working directory, so both requests are served alike.
    Q_UNUSED(fromMenu);

    const QString title = HelpTitle(CurrentLanguage);
    if (title.isEmpty())
        return;
    if (QWidget *open = openHelpWindow(title)) {
        bringBack(open);
        return;
    }

    const QString fileName = HelpFileName(CurrentLanguage);
    const QString path = FindHelpFile(fileName);
    if (path.isEmpty()) {
        const QString here = QDir::toNativeSeparators(QDir::currentPath());
        const QString program = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
        // Started from its own folder, the program would otherwise name the same place twice.
        const QString whereEn = here == program ? QStringLiteral("\"%1\"").arg(here)
                                                : QStringLiteral("\"%1\" and \"%2\"").arg(here, program);
        const QString whereCn = here == program ? QStringLiteral("“%1”").arg(here)
                                                : QStringLiteral("“%1”和“%2”").arg(here, program);
        OutputError(QStringLiteral("Can't find the help file \"%1\"!\nLooked in %2.").arg(fileName, whereEn),
                    QStringLiteral("找不到帮助文件“%1”！\n查找位置：%2。").arg(fileName, whereCn), window);
        return;
    }

    // Made without a parent, so it does not close with the window that asked; it deletes itself
    // when closed.
    auto *help = new HelpWindow(path, CurrentLanguage);
    if (!help->isOpen()) {
        // This window was never shown and so will never be closed, which is why it is deleted by
        // hand.
        delete help;
        OutputError(QStringLiteral("Can't open the help file \"%1\"!").arg(QDir::toNativeSeparators(path)),
                    QStringLiteral("无法打开帮助文件“%1”！").arg(QDir::toNativeSeparators(path)), window);
        return;
    }
    bringBack(help);
}

void InstallHelpKey(QWidget *window)
{
    auto *key = new QShortcut(QKeySequence(Qt::Key_F1), window);
    key->setObjectName(QStringLiteral("HelpKey"));
    key->setContext(Qt::WindowShortcut);
    // The window is also the context object, so the connection ends with it and the captured
    // pointer is not used afterwards.
    QObject::connect(key, &QShortcut::activated, window, [window] { ShowHelp(window, false); });
}

} // namespace veltar
