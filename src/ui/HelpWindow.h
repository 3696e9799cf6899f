#pragma once
// The help window: the manual of one language, read from its compiled help
// file. Contents tree on the left, the page on the right, Back / Forward /
// Home in the tool bar. Pages, style sheets and pictures come from the archive
// only; links between pages work as in a browser.
//
// Opened by ShowHelp (Help.h), which finds an open one again by its title.
// A top-level window of its own that deletes itself when closed and does not
// keep the program running.

#include "ui/ChmArchive.h"

#include <QMainWindow>
#include <QTextBrowser>
#include <QUrl>

class QAction;
class QTreeWidget;
class QTreeWidgetItem;

namespace veltar {

// The page view: loads every resource from the archive ("chm:" addresses).
class HelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    HelpBrowser(const ChmArchive &archive, const QString &language, QWidget *parent = nullptr);

    // "chm:/page.htm" for a path inside the archive ("page.htm#part" keeps its part).
    static QUrl urlFor(const QString &local);

    QVariant loadResource(int type, const QUrl &name) override;

private:
    QString notFoundPage(const QString &path) const;

    const ChmArchive &m_archive;
    QString m_language;
};

class HelpWindow : public QMainWindow {
    Q_OBJECT
public:
    // Opens the archive at archivePath; the window title is HelpTitle(language)
    // and its own captions follow the language. isOpen() tells whether the
    // archive could be read; the window then shows its start page.
    HelpWindow(const QString &archivePath, const QString &language, QWidget *parent = nullptr);

    bool isOpen() const { return m_archive.isOpen(); }
    QString archivePath() const { return m_archive.path(); }
    const ChmArchive &archive() const { return m_archive; }
    HelpBrowser *browser() const { return m_browser; }
    QTreeWidget *contentsTree() const { return m_tree; }

    // Shows a page of the archive ("status.htm", "/status.htm#lamps").
    void showTopic(const QString &local);
    // The page shown, as a path inside the archive ("/index.htm").
    QString currentPage() const;

public slots:
    void home();

private:
    void buildContents(QTreeWidgetItem *parent, const QList<ChmTopic> &topics);
    void selectCurrentTopic(const QUrl &source);
    void openItem(QTreeWidgetItem *item);

    ChmArchive m_archive;
    QString m_language;
    QTreeWidget *m_tree = nullptr;
    HelpBrowser *m_browser = nullptr;
    QAction *m_back = nullptr;
    QAction *m_forward = nullptr;
    QAction *m_home = nullptr;
    bool m_syncing = false;
};

} // namespace veltar
