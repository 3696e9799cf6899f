/*
 * Shows a manual as a contents tree beside a text browser that takes its data from the archive. A
 * tree entry, a link or a tool bar action ends in the browser's source being set; loadResource
 * then turns each "chm:" address into an archive path and reads the bytes. The browser's
 * sourceChanged signal goes back to the tree, where the matching entry is selected. m_syncing
 * keeps that selection from opening the page again. The archive must be open before the tree is
 * built and the start page is shown.
 */
#include "ui/HelpWindow.h"

#include "ui/Help.h"
#include "ui/Language.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace veltar {

namespace {

const QString Scheme = QStringLiteral("chm");
// Item data role holding the topic's path as the contents file gives it, with its "#part"; empty
// for a heading.
constexpr int LocalRole = Qt::UserRole;

bool isChinese(const QString &language)
{
    return language == QLatin1String("Chinese");
}

// "status.htm#lamps" gives "/status.htm", the form that currentPage() returns, so the two can be
// compared.
QString pathWithoutFragment(const QString &local)
{
    const qsizetype hash = local.indexOf(QLatin1Char('#'));
    return ChmArchive::normalizedPath(hash < 0 ? local : local.left(hash));
}

} // namespace

HelpBrowser::HelpBrowser(const ChmArchive &archive, const QString &language, QWidget *parent)
    : QTextBrowser(parent)
    , m_archive(archive)
    , m_language(language)
{
    // A clicked link sets the browser's source itself and so passes through loadResource; external
    // links are not handed to the desktop.
    setOpenLinks(true);
    setOpenExternalLinks(false);
}

QUrl HelpBrowser::urlFor(const QString &local)
{
    // Contents entries may use backslashes: "a\b.htm#x" becomes "chm:/a/b.htm#x", and QUrl then
    // keeps "x" apart as the fragment.
    QString path = local;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QUrl(Scheme + QLatin1Char(':') + ChmArchive::normalizedPath(path));
}

QVariant HelpBrowser::loadResource(int type, const QUrl &name)
{
    QUrl url = name;
    if (url.isRelative()) {
        // Relative names count from the page shown: "img/a.png" on "chm:/docs/p.htm" is
        // "chm:/docs/img/a.png". Before the first page there is no source, so the root of the
        // archive is the base.
        const QUrl base = source().isValid() && source().scheme() == Scheme ? source() : urlFor(QStringLiteral("/"));
        url = base.resolved(name);
    }
    // Only the archive: a page of the manual never reaches the local disk or the network.
    if (url.scheme() != Scheme)
        return {};

    const QString path = ChmArchive::normalizedPath(url.path());
    const QByteArray bytes = m_archive.read(path);
    switch (type) {
    case QTextDocument::HtmlResource:
        // read() gives empty bytes both for an empty file and for a missing one; contains() tells
        // them apart, so an empty page stays empty.
        if (bytes.isEmpty() && !m_archive.contains(path))
            return notFoundPage(path);
        return DecodeHelpText(bytes, m_archive.isChinese());
    case QTextDocument::StyleSheetResource:
        return DecodeHelpText(bytes, m_archive.isChinese());
    case QTextDocument::ImageResource: {
        QImage image;
        if (!image.loadFromData(bytes))
            return {};
        return image;
    }
    default:
        return bytes.isEmpty() ? QVariant() : QVariant(bytes);
    }
}

QString HelpBrowser::notFoundPage(const QString &path) const
{
    // Drops the leading "/" of the normalized path. The name comes from a link and goes into
    // markup, so it is escaped.
    const QString shown = path.mid(1).toHtmlEscaped();
    const QString text = isChinese(m_language)
        ? QStringLiteral("本手册中没有页面“%1”。").arg(shown)
        : QStringLiteral("The page \"%1\" is not in this manual.").arg(shown);
    return QStringLiteral("<html><body><p>%1</p></body></html>").arg(text);
}

HelpWindow::HelpWindow(const QString &archivePath, const QString &language, QWidget *parent)
    : QMainWindow(parent)
    , m_language(language)
{
    setObjectName(QStringLiteral("HelpWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing the main window ends the program even while the manual is open.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(HelpTitle(language));
    QFont font;
    if (FontForLanguage(language, &font))
        setFont(font);

    // The result is not tested here: the caller asks isOpen() and discards the window when it is
    // false. The browser made below keeps a reference to this archive, not a copy.
    m_archive.open(archivePath);
    const bool chinese = isChinese(language);

    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("ContentsTree"));
    m_tree->setColumnCount(1);
    m_tree->setHeaderLabel(chinese ? QStringLiteral("目录") : QStringLiteral("Contents"));
    m_tree->header()->setSectionResizeMode(QHeaderView::Stretch);
    m_tree->setUniformRowHeights(true);
    m_tree->setAccessibleName(chinese ? QStringLiteral("目录") : QStringLiteral("Contents"));

    m_browser = new HelpBrowser(m_archive, language);
    m_browser->setObjectName(QStringLiteral("HelpBrowser"));
    m_browser->setAccessibleName(chinese ? QStringLiteral("帮助页面") : QStringLiteral("Help page"));
    QFont pageFont = m_browser->font();
    // At least 10 points: 9 becomes 10 and 12 stays 12. A font set in pixels reports -1 and also
    // gets 10.
    pageFont.setPointSizeF(qMax<qreal>(pageFont.pointSizeF(), 10.0));
    m_browser->setFont(pageFont);

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("HelpSplitter"));
    splitter->addWidget(m_tree);
    splitter->addWidget(m_browser);
    // When the window grows, the added width goes to the page and the tree keeps its own.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    splitter->setSizes({250, 650});
    setCentralWidget(splitter);

    QToolBar *bar = addToolBar(chinese ? QStringLiteral("导航") : QStringLiteral("Navigation"));
    bar->setObjectName(QStringLiteral("HelpToolBar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_back = bar->addAction(style()->standardIcon(QStyle::SP_ArrowBack),
                            chinese ? QStringLiteral("后退(&B)") : QStringLiteral("&Back"));
    m_back->setObjectName(QStringLiteral("BackAction"));
    m_back->setShortcut(QKeySequence::Back);
    // Disabled until the browser reports through backwardAvailable that there is a page to go back
    // to; Forward works the same way.
    m_back->setEnabled(false);
    m_forward = bar->addAction(style()->standardIcon(QStyle::SP_ArrowForward),
                               chinese ? QStringLiteral("前进(&F)") : QStringLiteral("&Forward"));
    m_forward->setObjectName(QStringLiteral("ForwardAction"));
    m_forward->setShortcut(QKeySequence::Forward);
    m_forward->setEnabled(false);
    m_home = bar->addAction(style()->standardIcon(QStyle::SP_DirHomeIcon),
                            chinese ? QStringLiteral("主页(&H)") : QStringLiteral("&Home"));
    m_home->setObjectName(QStringLiteral("HomeAction"));
    m_home->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Home));

    connect(m_back, &QAction::triggered, m_browser, &QTextBrowser::backward);
    connect(m_forward, &QAction::triggered, m_browser, &QTextBrowser::forward);
    connect(m_home, &QAction::triggered, this, &HelpWindow::home);
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::sourceChanged, this, &HelpWindow::selectCurrentTopic);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) { openItem(item); });
    // currentItemChanged covers the keyboard, but stays silent when the current entry is clicked
    // again, for example after a link led to another page. A click on a new entry raises both
    // signals; openItem ignores the second when the entry has no "#".
    connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { openItem(item); });

    buildContents(nullptr, m_archive.contents());
    m_tree->expandAll();

    // A comfortable reading size, centred, that still fits a small screen
    // with the window frame around it.
    QSize size(920, 660);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // At most nine tenths of the free screen area: with 1366 x 728 available the limit is 1229
        // x 655, so the window becomes 920 x 655.
        size = size.boundedTo(available.size() * 9 / 10);
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, available));
    } else {
        resize(size);
    }

    // Comes last, since the signal connections and the filled tree are needed for the start page
    // to be selected in the contents.
    home();
}

// Adds the topics in their order and calls itself for their children; a null parent puts the
// entries at the top level of the tree.
void HelpWindow::buildContents(QTreeWidgetItem *parent, const QList<ChmTopic> &topics)
{
    for (const ChmTopic &topic : topics) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, topic.name);
        item->setToolTip(0, topic.name);
        item->setData(0, LocalRole, topic.local);
        buildContents(item, topic.children);
    }
}

void HelpWindow::showTopic(const QString &local)
{
    if (local.isEmpty())
        return;
    m_browser->setSource(HelpBrowser::urlFor(local));
}

QString HelpWindow::currentPage() const
{
    const QUrl source = m_browser->source();
    return source.isValid() ? ChmArchive::normalizedPath(source.path()) : QString();
}

void HelpWindow::home()
{
    showTopic(m_archive.defaultTopic());
}

void HelpWindow::openItem(QTreeWidgetItem *item)
{
    // The item is null when the tree loses its current entry. During selectCurrentTopic the
    // browser's source() is still the old page, so the check below would not recognise the new one
    // and would load it again.
    if (!item || m_syncing)
        return;
    const QString local = item->data(0, LocalRole).toString();
    if (local.isEmpty())
        return;
    // Clicking the entry of the page already shown keeps the place on it.
    if (pathWithoutFragment(local) == currentPage() && !local.contains(QLatin1Char('#')))
        return;
    showTopic(local);
}

void HelpWindow::selectCurrentTopic(const QUrl &source)
{
    // The browser announces the new page before source() returns it.
    const QString page = ChmArchive::normalizedPath(source.path());
    QTreeWidgetItem *match = nullptr;
    // The first match in tree order wins. Parts are ignored, so "/status.htm" and
    // "/status.htm#lamps" both match the page "/status.htm".
    for (QTreeWidgetItemIterator it(m_tree); *it && !match; ++it) {
        if (pathWithoutFragment((*it)->data(0, LocalRole).toString()) == page)
            match = *it;
    }
    // setCurrentItem emits currentItemChanged at once, within this call, so the flag has to be set
    // around it.
    m_syncing = true;
    if (match)
        m_tree->setCurrentItem(match);
    else
        m_tree->clearSelection();
    m_syncing = false;
}

} // namespace veltar

// The class's moc output, compiled with this file rather than on its own.
#include "moc_HelpWindow.cpp"
