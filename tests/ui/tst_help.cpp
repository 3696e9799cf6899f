// The operator manual: F1 and the Help menu find one help window per
// language, where the help file is taken from, what the help window shows from
// the compiled manuals, and reading help archives.

#include "ui/ChmArchive.h"
#include "ui/Help.h"
#include "ui/HelpWindow.h"
#include "ui/Language.h"
#include "ui/Messages.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

using namespace veltar;

namespace {

// VELTAR_BIN_DIR has to be an absolute path: helpFileLocation asks for manuals after it has moved
// the working directory, and a relative folder would then be looked up in the temporary directory.
QString manualPath(const QString &fileName)
{
    return QDir(qEnvironmentVariable("VELTAR_BIN_DIR")).filePath(fileName);
}

// Lists the help windows that are open for the user. Minimized windows count as visible for Qt and
// stay in the list; a window that is closed but not yet deleted is left out.
QList<HelpWindow *> openHelpWindows()
{
    QList<HelpWindow *> list;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *help = qobject_cast<HelpWindow *>(widget); help && help->isVisible())
            list.append(help);
    }
    return list;
}

// Flattens a table of contents to "name=local[children];" for comparison.
QString flatten(const QList<ChmTopic> &topics)
{
    // An entry with a child gives A=a.htm[A1=a1.htm;]; while a leaf gives A=a.htm; without
    // brackets, so one string comparison checks names, pages, order and nesting together.
    QString text;
    for (const ChmTopic &topic : topics) {
        text += topic.name + QLatin1Char('=') + topic.local;
        if (!topic.children.isEmpty())
            text += QLatin1Char('[') + flatten(topic.children) + QLatin1Char(']');
        text += QLatin1Char(';');
    }
    return text;
}

// Walks the topics depth first, each entry before its children. Repeated pages stay in the list,
// and bothManualsHaveTheSamePages relies on the order when it compares two manuals.
QStringList contentsPages(const QList<ChmTopic> &topics)
{
    QStringList pages;
    for (const ChmTopic &topic : topics) {
        // Only the part before the # names a page, so a.htm#x counts as a.htm; normalizing it
        // allows a comparison with what pages() returns. A heading without a page is skipped, but
        // its children are still collected below.
        if (!topic.local.isEmpty())
            pages.append(ChmArchive::normalizedPath(topic.local.section(QLatin1Char('#'), 0, 0)));
        pages += contentsPages(topic.children);
    }
    return pages;
}

// Searches every level of the tree for the page stored under Qt::UserRole. The text must match
// exactly, such as status.htm without a leading slash. Gives null when no entry matches, so
// callers check before use.
QTreeWidgetItem *itemFor(QTreeWidget *tree, const QString &local)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == local)
            return *it;
    }
    return nullptr;
}

// Compiles a small help project (file name -> contents; the project file is
// "p.hhp") with chmcmd; returns the archive's path, empty when it failed.
QString compileHelp(const QTemporaryDir &dir, const QMap<QString, QByteArray> &files, const QString &output)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        // A key such as sub/a.htm needs its folder made first, as QFile creates no folders. Each
        // file is closed at the end of its turn, so its data is written out before the compiler
        // starts.
        QDir(dir.path()).mkpath(QFileInfo(dir.filePath(it.key())).path());
        QFile file(dir.filePath(it.key()));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(it.value());
    }
    QProcess compiler;
    compiler.setWorkingDirectory(dir.path());
    compiler.start(QStandardPaths::findExecutable(QStringLiteral("chmcmd")), {QStringLiteral("p.hhp")});
    if (!compiler.waitForFinished(30000))
        return {};
    // Success is judged by the output file and not by the exit code. The name passed as output
    // therefore has to equal the Compiled file entry of the project.
    const QString path = dir.filePath(output);
    return QFile::exists(path) ? path : QString();
}

// Runs the working directory of the process in a folder for the duration of a test.
class WorkingDirectory {
public:
    // The working directory belongs to the whole process. Declare this object after the
    // QTemporaryDir it points into: it is then destroyed first, and the process has left the
    // folder before the folder is removed.
    explicit WorkingDirectory(const QString &path)
        : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~WorkingDirectory() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

// A file placed beside the test program, removed again at the end.
class FileBesideProgram {
public:
    // Works out the path only; the test itself puts the file there. As the destructor removes it,
    // the file also goes when a failed check returns from the test early, and later rows do not
    // find it.
    explicit FileBesideProgram(const QString &fileName)
        : m_path(QDir(QCoreApplication::applicationDirPath()).filePath(fileName))
    {
    }
    ~FileBesideProgram() { QFile::remove(m_path); }
    QString path() const { return m_path; }

private:
    QString m_path;
};

} // namespace

// Qt Test runs the private slots in the order declared here: initTestCase once, then each test for
// every row of its _data function, with cleanup after every row. The class holds no data, so what
// could leak from one test into the next is process state such as the environment, the working
// directory and open windows. Local guard objects and cleanup put that back.
class tst_Help : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void f1TwiceOpensOneHelpWindow_data();
    void f1TwiceOpensOneHelpWindow();
    void helpFileLocation_data();
    void helpFileLocation();
    void noHelpForOtherLanguages_data();
    void noHelpForOtherLanguages();
    void helpWindowUsableOverModalWindow();

    void helpWindowShowsManual_data();
    void helpWindowShowsManual();
    void helpWindowNavigation();
    void helpWindowReadsOnlyTheArchive();

    void archiveTitleAndContents_data();
    void archiveTitleAndContents();
    void manualLinksResolve_data();
    void manualLinksResolve();
    void bothManualsHaveTheSamePages();
    void notAnArchive();

    void sitemap_data();
    void sitemap();
    void archiveWithoutSystemData();
    void pagesInFolders();

    void closingMainWindowEndsProgramWithHelpOpen();
};

// A failed check here makes Qt Test skip all the tests, so a missing manual is reported once, with
// its path, and not by each test in its own way.
void tst_Help::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("VELTAR_BIN_DIR"), "VELTAR_BIN_DIR must name the build's bin folder");
    for (const char *name : {"Guide_en.chm", "Guide_cn.chm"})
        QVERIFY2(QFile::exists(manualPath(QLatin1String(name))), qPrintable(manualPath(QLatin1String(name))));
}

void tst_Help::cleanup()
{
    // topLevelWidgets() returns a list of its own, so deleting windows while walking it does not
    // disturb the loop. This runs after failed tests too, which keeps a leftover help window from
    // being counted by the next one.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<HelpWindow *>(widget))
            delete widget;
    }
}

void tst_Help::f1TwiceOpensOneHelpWindow_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::newRow("English") << "English" << "Guide_en.chm" << "VELTARUtility's Operator Manual";
    QTest::newRow("Chinese") << "Chinese" << "Guide_cn.chm" << QStringLiteral("VELTARUtility 用户指南");
}

void tst_Help::f1TwiceOpensOneHelpWindow()
{
    QFETCH(QString, language);
    QFETCH(QString, file);
    QFETCH(QString, title);
    testsupport::ConfigDir config(language);
    MessageRecorder recorder;
    QTemporaryDir dir;
    QVERIFY(QFile::copy(manualPath(file), dir.filePath(file)));
    // From here a relative file name is looked up in the temporary folder. The check of
    // archivePath() below shows that this copy was opened and not the one in the bin folder.
    WorkingDirectory cwd(dir.path());

    QDialog window;
    InstallHelpKey(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(&window, Qt::Key_F1);
    QTRY_COMPARE(openHelpWindows().size(), 1);
    HelpWindow *help = openHelpWindows().first();
    QCOMPARE(help->windowTitle(), title);
    QCOMPARE(help->archivePath(), QFileInfo(dir.filePath(file)).absoluteFilePath());
    QTRY_VERIFY(help->isActiveWindow());

    // The second F1 finds the open window, also when it was minimized, and
    // brings it back instead of opening another one.
    help->showMinimized();
    // The dialog has to be active again for the second F1; otherwise the check that the help
    // window becomes active could pass on its old state.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    QTRY_VERIFY(help->isActiveWindow());
    // Comparing the lists compares the pointers, so this fails for a second window and also when
    // the first was replaced by a new one.
    QCOMPARE(openHelpWindows(), QList<HelpWindow *>{help});
    QVERIFY(!help->isMinimized());

    // The Help menu's request finds the same window.
    ShowHelp(&window, true);
    QCOMPARE(openHelpWindows(), QList<HelpWindow *>{help});
    QVERIFY(recorder.messages().empty());
}

void tst_Help::helpFileLocation_data()
{
    // damaged has an effect only together with inWorkingDirectory, since it decides what is
    // written there. An empty opened means that no window may appear and that one message starting
    // with error must.
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("inWorkingDirectory");
    QTest::addColumn<bool>("besideProgram");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QString>("opened"); // "cwd", "program" or "" (none)
    QTest::addColumn<QString>("error");  // start of the error text, or ""

    QTest::newRow("working directory") << "English" << true << false << false << "cwd" << "";
    QTest::newRow("working directory first") << "English" << true << true << false << "cwd" << "";
    QTest::newRow("beside the program") << "English" << false << true << false << "program" << "";
    QTest::newRow("Chinese beside the program") << "Chinese" << false << true << false << "program" << "";
    QTest::newRow("nowhere") << "English" << false << false << false << ""
                             << "Can't find the help file \"Guide_en.chm\"!";
    QTest::newRow("nowhere, Chinese") << "Chinese" << false << false << false << ""
                                      << QStringLiteral("找不到帮助文件“Guide_cn.chm”！");
    QTest::newRow("not a help file") << "English" << true << false << true << ""
                                     << "Can't open the help file";
}

void tst_Help::helpFileLocation()
{
    QFETCH(QString, language);
    QFETCH(bool, inWorkingDirectory);
    QFETCH(bool, besideProgram);
    QFETCH(bool, damaged);
    QFETCH(QString, opened);
    QFETCH(QString, error);
    testsupport::ConfigDir config(language);
    MessageRecorder recorder;
    const QString file = HelpFileName(language);

    QTemporaryDir dir;
    WorkingDirectory cwd(dir.path());
    if (inWorkingDirectory) {
        if (damaged) {
            QFile garbage(dir.filePath(file));
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write("this is not a help file");
        } else {
            QVERIFY(QFile::copy(manualPath(file), dir.filePath(file)));
        }
    }
    FileBesideProgram beside(file);
    // QFile::copy refuses to overwrite, so a file left from a broken-off run would fail the copy
    // below; it could also be found in the rows where no manual should exist.
    QFile::remove(beside.path());
    if (besideProgram)
        QVERIFY(QFile::copy(manualPath(file), beside.path()));

    QWidget window;
    ShowHelp(&window, true);

    if (opened.isEmpty()) {
        QVERIFY(openHelpWindows().isEmpty());
        QCOMPARE(recorder.messages().size(), size_t(1));
        QCOMPARE(testsupport::messageAt(recorder, 0).kind, MessageKind::Error);
        // Only the beginning is compared, as the table does not fix what follows; on failure the
        // whole text is printed.
        QVERIFY2(recorder.lastText().startsWith(error), qPrintable(recorder.lastText()));
        return;
    }
    QVERIFY(recorder.messages().empty());
    QCOMPARE(openHelpWindows().size(), 1);
    const QString expected = opened == QLatin1String("cwd") ? dir.filePath(file) : beside.path();
    QCOMPARE(openHelpWindows().first()->archivePath(), QFileInfo(expected).absoluteFilePath());
}

// An empty language makes ConfigDir remove Printer.ini and set CurrentLanguage to -1. The
// lower-case row shows that case counts: English has a manual, english has none.
void tst_Help::noHelpForOtherLanguages_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("no language") << "";
    QTest::newRow("another case") << "english";
    QTest::newRow("unknown") << "German";
}

void tst_Help::noHelpForOtherLanguages()
{
    QFETCH(QString, language);
    testsupport::ConfigDir config(language);
    MessageRecorder recorder;
    QTemporaryDir dir;
    // The English manual is there to be found, so if no window opens the language is the reason
    // and not a missing file.
    QVERIFY(QFile::copy(manualPath(QStringLiteral("Guide_en.chm")), dir.filePath(QStringLiteral("Guide_en.chm"))));
    WorkingDirectory cwd(dir.path());

    QWidget window;
    InstallHelpKey(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F1);
    ShowHelp(&window, true);
    // Lets events that are already queued run, so that the checks would see a window or message
    // that one of them opens.
    QTest::qWait(0);
    QVERIFY(openHelpWindows().isEmpty());
    QVERIFY(recorder.messages().empty());
}

void tst_Help::helpWindowUsableOverModalWindow()
{
    // Every window of the program is modal. F1 pressed in one must give a
    // help window that takes mouse clicks while that window stays open.
    testsupport::ConfigDir config(QStringLiteral("English"));
    MessageRecorder recorder;
    QTemporaryDir dir;
    QVERIFY(QFile::copy(manualPath(QStringLiteral("Guide_en.chm")), dir.filePath(QStringLiteral("Guide_en.chm"))));
    WorkingDirectory cwd(dir.path());

    QWidget mainWindow;
    mainWindow.show();
    QDialog dialog(&mainWindow);
    InstallHelpKey(&dialog);

    QString pageAfterClick;
    bool sawHelp = false;
    // exec() blocks in its own event loop, so the steps are queued before it and run inside it,
    // while the dialog is modal.
    QTimer::singleShot(0, &dialog, [&] {
        // Every path through this function ends the dialog by reject() or accept(), or exec()
        // would not return. For the same reason results are only noted here and checked after
        // exec(): a failed QVERIFY would leave the function with the dialog still open.
        if (!QTest::qWaitForWindowActive(&dialog)) {
            dialog.reject();
            return;
        }
        QTest::keyClick(&dialog, Qt::Key_F1);
        const QList<HelpWindow *> helps = openHelpWindows();
        if (helps.size() == 1) {
            sawHelp = true;
            HelpWindow *help = helps.first();
            // Leaves the start page, so that a click on Home that gets through changes the page
            // from /status.htm to /index.htm.
            help->showTopic(QStringLiteral("status.htm"));
            auto *bar = help->findChild<QToolBar *>(QStringLiteral("HelpToolBar"));
            auto *home = help->findChild<QAction *>(QStringLiteral("HomeAction"));
            QWidget *button = bar && home ? bar->widgetForAction(home) : nullptr;
            if (button && help->windowHandle()) {
                // The click goes to the help window's QWindow, at the button's position in window
                // coordinates. That is the route of real mouse input, where Qt drops events for a
                // window blocked by a modal one; triggering the action directly would prove
                // nothing about that.
                const QPoint at = button->mapTo(help, button->rect().center());
                QTest::mouseClick(help->windowHandle(), Qt::LeftButton, {}, at);
            }
            pageAfterClick = help->currentPage();
        }
        dialog.accept();
    });
    dialog.exec();

    QVERIFY(sawHelp);
    QCOMPARE(pageAfterClick, QStringLiteral("/index.htm"));
    QVERIFY(recorder.messages().empty());
}

void tst_Help::helpWindowShowsManual_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("firstEntry");
    QTest::addColumn<QString>("statusHeading");
    QTest::newRow("English") << "Guide_en.chm" << "English" << "VELTARUtility's Operator Manual" << "Welcome"
                             << "Printer status monitor";
    QTest::newRow("Chinese") << "Guide_cn.chm" << "Chinese" << QStringLiteral("VELTARUtility 用户指南")
                             << QStringLiteral("欢迎") << QStringLiteral("打印机状态监控");
}

void tst_Help::helpWindowShowsManual()
{
    QFETCH(QString, file);
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, firstEntry);
    QFETCH(QString, statusHeading);

    HelpWindow help(manualPath(file), language);
    // The window is a local object here, so closing it must not delete it.
    help.setAttribute(Qt::WA_DeleteOnClose, false);
    QVERIFY(help.isOpen());
    QCOMPARE(help.windowTitle(), title);
    QCOMPARE(help.currentPage(), QStringLiteral("/index.htm"));
    QVERIFY(help.browser()->toPlainText().contains(QLatin1String("VELTARUtility")));

    QTreeWidget *tree = help.findChild<QTreeWidget *>(QStringLiteral("ContentsTree"));
    QVERIFY(tree);
    QVERIFY(tree->topLevelItemCount() > 5);
    QCOMPARE(tree->topLevelItem(0)->text(0), firstEntry);
    // Neither pane has a caption: both are named for assistive technology.
    QVERIFY(!tree->accessibleName().isEmpty());
    QVERIFY(!help.browser()->accessibleName().isEmpty());

    // A page with pictures and the shared style sheet, chosen in the contents.
    QTreeWidgetItem *status = itemFor(tree, QStringLiteral("status.htm"));
    QVERIFY(status);
    QCOMPARE(status->text(0), statusHeading);
    tree->setCurrentItem(status);
    QCOMPARE(help.currentPage(), QStringLiteral("/status.htm"));
    QVERIFY(help.browser()->toPlainText().startsWith(statusHeading));
    // A missing or undecodable picture gives a null image of size 0 by 0, so the size check below
    // covers both.
    const QImage lamp = help.browser()->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("lamp_red.gif"))).value<QImage>();
    QCOMPARE(lamp.size(), QSize(16, 16));
    QVERIFY(help.browser()->loadResource(QTextDocument::StyleSheetResource, QUrl(QStringLiteral("style.css"))).toString().contains(QLatin1String("h1")));
}

void tst_Help::helpWindowNavigation()
{
    HelpWindow help(manualPath(QStringLiteral("Guide_en.chm")), QStringLiteral("English"));
    help.setAttribute(Qt::WA_DeleteOnClose, false);
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    auto *back = help.findChild<QAction *>(QStringLiteral("BackAction"));
    auto *forward = help.findChild<QAction *>(QStringLiteral("ForwardAction"));
    auto *home = help.findChild<QAction *>(QStringLiteral("HomeAction"));
    QVERIFY(back && forward && home);
    QVERIFY(!back->isEnabled());

    // A link inside a page works like a contents entry and selects it.
    help.showTopic(QStringLiteral("main.htm"));
    QCOMPARE(help.currentPage(), QStringLiteral("/main.htm"));
    // Resolving against the current source is what a click on a relative link does. The contents
    // tree has to follow this change, which did not start from it.
    help.browser()->setSource(help.browser()->source().resolved(QUrl(QStringLiteral("port.htm"))));
    QCOMPARE(help.currentPage(), QStringLiteral("/port.htm"));
    QCOMPARE(help.contentsTree()->currentItem()->data(0, Qt::UserRole).toString(), QStringLiteral("port.htm"));

    QVERIFY(back->isEnabled());
    // The history is now index, main, port. Back gives main and forward gives port again; going
    // back must not be recorded as a new visit, or forward would be disabled.
    back->trigger();
    QCOMPARE(help.currentPage(), QStringLiteral("/main.htm"));
    QVERIFY(forward->isEnabled());
    forward->trigger();
    QCOMPARE(help.currentPage(), QStringLiteral("/port.htm"));
    home->trigger();
    QCOMPARE(help.currentPage(), QStringLiteral("/index.htm"));

    // A page that is not in the manual says so instead of showing nothing.
    help.showTopic(QStringLiteral("nosuchpage.htm"));
    QVERIFY(help.browser()->toPlainText().contains(QLatin1String("nosuchpage.htm")));
}

void tst_Help::helpWindowReadsOnlyTheArchive()
{
    QTemporaryDir dir;
    QFile outside(dir.filePath(QStringLiteral("outside.htm")));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.write("<html><body>outside</body></html>");
    outside.close();

    HelpWindow help(manualPath(QStringLiteral("Guide_en.chm")), QStringLiteral("English"));
    help.setAttribute(Qt::WA_DeleteOnClose, false);
    // The file exists and has been closed, so a refusal comes from its address lying outside the
    // archive. loadResource is called directly because that is where the browser asks for pages
    // and pictures; an invalid QVariant means that nothing was supplied.
    const QUrl file = QUrl::fromLocalFile(outside.fileName());
    QVERIFY(!help.browser()->loadResource(QTextDocument::HtmlResource, file).isValid());
    QVERIFY(!help.browser()->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("https://example.com/x.gif"))).isValid());
}

void tst_Help::archiveTitleAndContents_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("English") << "Guide_en.chm" << "VELTARUtility's Operator Manual" << false;
    QTest::newRow("Chinese") << "Guide_cn.chm" << QStringLiteral("VELTARUtility 用户指南") << true;
}

void tst_Help::archiveTitleAndContents()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(bool, chinese);

    ChmArchive archive;
    QVERIFY(archive.open(manualPath(file)));
    QCOMPARE(archive.title(), title);
    QCOMPARE(archive.isChinese(), chinese);
    QCOMPARE(archive.defaultTopic(), QStringLiteral("/index.htm"));

    // Every entry of the contents opens a page of the archive, and every page
    // can be reached from the contents.
    const QStringList listed = contentsPages(archive.contents());
    // An empty list would let the first loop below pass without checking anything.
    QVERIFY(!listed.isEmpty());
    for (const QString &page : listed)
        QVERIFY2(archive.contains(page), qPrintable(page));
    for (const QString &page : archive.pages())
        QVERIFY2(listed.contains(page), qPrintable(page + QLatin1String(" is not in the contents")));

    // Pages are UTF-8 and say so, so that any viewer shows the Chinese text.
    for (const QString &page : archive.pages()) {
        const QByteArray bytes = archive.read(page);
        QVERIFY2(bytes.contains("charset=utf-8"), qPrintable(page));
        QVERIFY2(!archive.pageTitle(page).isEmpty(), qPrintable(page));
    }
}

void tst_Help::manualLinksResolve_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("English") << "Guide_en.chm";
    QTest::newRow("Chinese") << "Guide_cn.chm";
}

void tst_Help::manualLinksResolve()
{
    QFETCH(QString, file);
    ChmArchive archive;
    QVERIFY(archive.open(manualPath(file)));
    // Captures the target up to the closing quote or a #: port.htm#com gives port.htm, and #top
    // gives an empty text, skipped below because it stays on the same page. Only references in
    // double quotes are seen, so the manuals have to write them that way to be checked.
    static const QRegularExpression reference(QStringLiteral("(?:href|src)\\s*=\\s*\"([^\"#]*)"),
                                              QRegularExpression::CaseInsensitiveOption);
    int links = 0;
    for (const QString &page : archive.pages()) {
        const QString text = DecodeHelpText(archive.read(page));
        for (auto it = reference.globalMatch(text); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (target.isEmpty())
                continue;
            ++links;
            // The target is looked up as written and not resolved against its page, which suits
            // pages at the top of the archive. A page in a subfolder would need resolving first.
            QVERIFY2(archive.contains(target), qPrintable(page + QLatin1String(" -> ") + target));
        }
    }
    // A pattern that stops matching would otherwise let the test pass with nothing checked.
    QVERIFY(links > 0);
}

void tst_Help::bothManualsHaveTheSamePages()
{
    ChmArchive english;
    ChmArchive chinese;
    QVERIFY(english.open(manualPath(QStringLiteral("Guide_en.chm"))));
    QVERIFY(chinese.open(manualPath(QStringLiteral("Guide_cn.chm"))));
    // Both comparisons depend on order as well as on names. The titles of the entries are not
    // compared, because they differ by language.
    QCOMPARE(chinese.files(), english.files());
    QCOMPARE(contentsPages(chinese.contents()), contentsPages(english.contents()));
}

void tst_Help::notAnArchive()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("Guide_en.chm")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Long enough to hold a header, but without the signature a help file begins with, so open()
    // has to refuse it for its content.
    file.write(QByteArray(4096, 'x'));
    file.close();

    ChmArchive archive;
    QVERIFY(!archive.open(file.fileName()));
    QVERIFY(!archive.open(dir.filePath(QStringLiteral("missing.chm"))));
    QVERIFY(!archive.isOpen());
    QVERIFY(archive.read(QStringLiteral("index.htm")).isEmpty());
    QVERIFY(archive.files().isEmpty());
}

void tst_Help::sitemap_data()
{
    QTest::addColumn<QByteArray>("sitemap");
    QTest::addColumn<QString>("contents");

    QTest::newRow("flat") << QByteArray("<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\">"
                                        "<param name=\"Local\" value=\"a.htm\"></OBJECT>"
                                        "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"B\">"
                                        "<param name=\"Local\" value=\"b.htm\"></OBJECT></UL>")
                          << "A=a.htm;B=b.htm;";
    // A new list right after an entry holds its children, and each closing tag goes back up one
    // level: A1x is below A1, A2 follows A1 under A, and B is at the top again.
    QTest::newRow("nested, then back out")
        << QByteArray("<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"A\"><param name=\"Local\" value=\"a.htm\"></object>"
                      "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"A1\"><param name=\"Local\" value=\"a1.htm\"></object>"
                      "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"A1x\"><param name=\"Local\" value=\"x.htm\"></object></ul>"
                      "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"A2\"><param name=\"Local\" value=\"a2.htm\"></object></ul>"
                      "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"B\"><param name=\"Local\" value=\"b.htm\"></object></ul>")
        << "A=a.htm[A1=a1.htm[A1x=x.htm;];A2=a2.htm;];B=b.htm;";
    // Props carries a Name as an entry does; the object's type is what keeps it out.
    QTest::newRow("site properties are not an entry")
        << QByteArray("<OBJECT type=\"text/site properties\"><param name=\"Name\" value=\"Props\"></OBJECT>"
                      "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"><param name=\"Local\" value=\"a.htm\"></OBJECT></UL>")
        << "A=a.htm;";
    // The heading has no Local, so nothing stands between the equals sign and the bracket, yet its
    // child is kept.
    QTest::newRow("heading without a page")
        << QByteArray("<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Part\"></OBJECT>"
                      "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"><param name=\"Local\" value=\"a.htm\"></OBJECT></UL></UL>")
        << "Part=[A=a.htm;];";
    // Covers single quotes, no quotes, capital tags and a value written before its name. The
    // fragment #x stays in the topic; contentsPages cuts it off when it needs the page alone.
    QTest::newRow("any order, quotes and case")
        << QByteArray("<UL><LI><OBJECT TYPE='text/sitemap'><PARAM VALUE=\"a.htm#x\" NAME=\"local\"><PARAM name=name value=Alpha></OBJECT></UL>")
        << "Alpha=a.htm#x;";
    // Runs of spaces become one and the ends are trimmed. 20013 is the decimal and x6587 the
    // hexadecimal code of the two Chinese characters.
    QTest::newRow("entities and spaces")
        << QByteArray("<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"  Ports &amp;  &#20013;&#x6587; \">"
                      "<param name=\"Local\" value=\"p.htm\"></OBJECT></UL>")
        << QStringLiteral("Ports & 中文=p.htm;");
    // One object can list several name and page pairs; the first pair counts and the later ones do
    // not replace it.
    QTest::newRow("first topic of an entry")
        << QByteArray("<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"><param name=\"Local\" value=\"a.htm\">"
                      "<param name=\"Name\" value=\"Other\"><param name=\"Local\" value=\"o.htm\"></OBJECT></UL>")
        << "A=a.htm;";
    QTest::newRow("commented out")
        << QByteArray("<UL><!-- <LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Old\"></OBJECT> -->"
                      "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"><param name=\"Local\" value=\"a.htm\"></OBJECT></UL>")
        << "A=a.htm;";
    QTest::newRow("UTF-8 names") << QStringLiteral("<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"端口设置\">"
                                                   "<param name=\"Local\" value=\"port.htm\"></OBJECT></UL>").toUtf8()
                                 << QStringLiteral("端口设置=port.htm;");
    // The text breaks off inside the second entry. What was complete by then is kept, and the
    // unfinished B is dropped rather than listed without a page.
    QTest::newRow("truncated file")
        << QByteArray("<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\"><param name=\"Local\" value=\"a.htm\"></OBJECT>"
                      "<UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"B\"><param name=\"Lo")
        << "A=a.htm;";
    // Closing tags without an open list must not upset the nesting; the entry after them still
    // lands at the top.
    QTest::newRow("stray closing lists") << QByteArray("</UL></UL><UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"A\">"
                                                       "<param name=\"Local\" value=\"a.htm\"></OBJECT></UL></UL>")
                                         << "A=a.htm;";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_Help::sitemap()
{
    QFETCH(QByteArray, sitemap);
    QFETCH(QString, contents);
    QCOMPARE(flatten(ParseSitemap(sitemap)), contents);
}

void tst_Help::archiveWithoutSystemData()
{
    // A help file made without a title, start page or contents file: the
    // archive falls back to the start page's title, index.htm and its pages.
    if (QStandardPaths::findExecutable(QStringLiteral("chmcmd")).isEmpty())
        QSKIP("chmcmd is not installed");
    QTemporaryDir dir;
    // The project lists about.htm first, so that index.htm cannot become the start page merely by
    // being the first file.
    const QString path = compileHelp(
        dir,
        {{QStringLiteral("p.hhp"), "[OPTIONS]\nCompiled file=plain.chm\n\n[FILES]\nabout.htm\nindex.htm\n"},
         {QStringLiteral("index.htm"), "<html><head><title>Start &amp; more</title></head><body>start</body></html>"},
         {QStringLiteral("about.htm"), "<html><head><title>About it</title></head><body>about</body></html>"}},
        QStringLiteral("plain.chm"));
    QVERIFY(!path.isEmpty());

    ChmArchive archive;
    QVERIFY(archive.open(path));
    QCOMPARE(archive.defaultTopic(), QStringLiteral("/index.htm"));
    QCOMPARE(archive.title(), QStringLiteral("Start & more"));
    QCOMPARE(archive.pages(), (QStringList{QStringLiteral("/about.htm"), QStringLiteral("/index.htm")}));
    // The entries are made from the pages, with the page title as name and the archive path as
    // page. Hence the leading slash, which the entries in the sitemap rows do not have.
    QCOMPARE(flatten(archive.contents()), QStringLiteral("About it=/about.htm;Start & more=/index.htm;"));
    QCOMPARE(archive.read(QStringLiteral("about.htm")), QByteArray("<html><head><title>About it</title></head><body>about</body></html>"));
}

void tst_Help::pagesInFolders()
{
    // Pages in a folder find their pictures and links relative to themselves.
    if (QStandardPaths::findExecutable(QStringLiteral("chmcmd")).isEmpty())
        QSKIP("chmcmd is not installed");
    // The unusual size of 5 by 7 makes the picture recognizable in the check below.
    QImage picture(5, 7, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(picture.save(&buffer, "PNG"));
    QTemporaryDir dir;
    const QString path = compileHelp(
        dir,
        {{QStringLiteral("p.hhp"), "[OPTIONS]\nCompiled file=folders.chm\nDefault topic=sub/a.htm\nTitle=Folders\n\n"
                                   "[FILES]\nsub/a.htm\nsub/b.htm\nsub/pic.png\n"},
         {QStringLiteral("sub/a.htm"), "<html><body><p>page a</p><img src=\"pic.png\"><a href=\"b.htm\">b</a></body></html>"},
         {QStringLiteral("sub/b.htm"), "<html><body><p>page b</p></body></html>"},
         {QStringLiteral("sub/pic.png"), png}},
        QStringLiteral("folders.chm"));
    QVERIFY(!path.isEmpty());

    HelpWindow help(path, QStringLiteral("English"));
    help.setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(help.currentPage(), QStringLiteral("/sub/a.htm"));
    QTextDocument *page = help.browser()->document();
    bool sawPicture = false;
    // An image is a text fragment with an image format, so the document is searched block by block
    // and fragment by fragment. The name found there is loaded through the document, which shows
    // that pic.png was looked for beside the page in sub.
    for (QTextBlock block = page->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
            if (image.isValid()) {
                const QImage loaded = page->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
                sawPicture = loaded.size() == QSize(5, 7);
            }
        }
    }
    QVERIFY(sawPicture);
    // b.htm resolved against /sub/a.htm gives /sub/b.htm; at the archive's root there is no such
    // page.
    help.browser()->setSource(help.browser()->source().resolved(QUrl(QStringLiteral("b.htm"))));
    QCOMPARE(help.currentPage(), QStringLiteral("/sub/b.htm"));
    QVERIFY(help.browser()->toPlainText().contains(QLatin1String("page b")));
}

void tst_Help::closingMainWindowEndsProgramWithHelpOpen()
{
    // The manual does not keep the program running after its last window was
    // closed, and it closes with the program. (Runs the application's own
    // event loop, so it comes last.)
    testsupport::ConfigDir config(QStringLiteral("English"));
    QTemporaryDir dir;
    QVERIFY(QFile::copy(manualPath(QStringLiteral("Guide_en.chm")), dir.filePath(QStringLiteral("Guide_en.chm"))));
    WorkingDirectory cwd(dir.path());

    QWidget mainWindow;
    mainWindow.show();
    ShowHelp(&mainWindow, true);
    QCOMPARE(openHelpWindows().size(), 1);
    // A QPointer turns null when its window is deleted, so the last check never touches a deleted
    // object.
    QPointer<HelpWindow> help = openHelpWindows().first();

    bool timedOut = false;
    // Queued, as exec() has to be running when the last window closes; a quit before it starts
    // would have no effect.
    QTimer::singleShot(0, &mainWindow, [&] { mainWindow.close(); });
    // Ends the loop after 5 s if the open manual keeps the program running, so the test fails
    // instead of hanging.
    QTimer::singleShot(5000, qApp, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    QVERIFY(!timedOut);
    // The window may be deleted a little after exec() returns, so the check is repeated while
    // events are processed.
    QTRY_VERIFY(help.isNull());
}

QTEST_MAIN(tst_Help)
#include "tst_help.moc"
