#pragma once
// Read access to a compiled HTML help file (.chm) through chmlib: the files in
// it, its title, its start page and its table of contents. No widgets.
//
// Paths inside the archive are written as in the archive, with or without the
// leading "/" ("index.htm" and "/index.htm" name the same file). Not
// thread-safe: one archive object is used by one thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct chmFile;

namespace veltar {

// One entry of a table of contents: the text shown and the page it opens
// (empty for a heading without a page).
struct ChmTopic {
    QString name;
    QString local;
    QList<ChmTopic> children;
};

// Parses a sitemap (.hhc contents file): every <OBJECT type="text/sitemap">
// gives an entry from its "Name" and "Local" parameters; nested <UL> lists give
// the children of the entry before them. chineseArchive: as for DecodeHelpText.
QList<ChmTopic> ParseSitemap(const QByteArray &sitemap, bool chineseArchive = false);

// Text of the archive's strings and pages: UTF-8 when the bytes are valid
// UTF-8, otherwise the encoding named by a charset in the bytes (as an HTML
// page declares it), otherwise GB18030 for a Chinese archive and Latin-1 for
// any other.
QString DecodeHelpText(const QByteArray &bytes, bool chineseArchive = false);

class ChmArchive {
public:
    ChmArchive() = default;
    ~ChmArchive();
    ChmArchive(const ChmArchive &) = delete;
    ChmArchive &operator=(const ChmArchive &) = delete;

    // Opens the file (closing one that is open); false when it is not a readable archive.
    bool open(const QString &path);
    void close();
    bool isOpen() const { return m_file != nullptr; }
    QString path() const { return m_path; }

    bool contains(const QString &name) const;
    // The whole file; empty when it is not in the archive.
    QByteArray read(const QString &name) const;
    // Every ordinary file ("/index.htm", "/style.css", ...), without the
    // archive's internal files; sorted.
    QStringList files() const;
    // The HTML pages among them.
    QStringList pages() const;

    // From the archive's system data; when it has none, the title of the start
    // page, else the file's base name.
    QString title() const { return m_title; }
    // The start page ("/index.htm"); when the system data names none, the
    // first of index.htm, index.html, default.htm, default.html that exists,
    // else the first page.
    QString defaultTopic() const { return m_defaultTopic; }
    // The table of contents from the contents file; when the archive has none,
    // one entry per page, named by its title.
    QList<ChmTopic> contents() const { return m_contents; }
    // Whether the archive says its language is Chinese.
    bool isChinese() const { return m_chinese; }

    // "/name" for "name", "./name" and "/name".
    static QString normalizedPath(const QString &name);
    // The text of the <title> element of a page; empty when it has none.
    QString pageTitle(const QString &page) const;

private:
    void readSystem();
    void readContents();

    chmFile *m_file = nullptr;
    QString m_path;
    QString m_title;
    QString m_defaultTopic;
    QString m_contentsFile;
    QList<ChmTopic> m_contents;
    bool m_chinese = false;
};

} // namespace veltar
