/*
 * Reads a CHM help archive through chm_lib and turns it into a title, a start page and a tree of
 * topics. Opening does all the discovery at once: the system records give the names and the
 * language flag, then the contents file is parsed into the tree. That order matters, because the
 * second step uses the file name and the flag left by the first. Names are normalised before each
 * lookup, and page and contents text is decoded by one shared chain of encodings. Where a record
 * is missing, the archive's own pages supply the value.
 */
#include "ui/ChmArchive.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <chm_lib.h>

#include <algorithm>
#include <vector>

namespace veltar {

namespace {

// Codes of the records of the archive's "/#SYSTEM" file.
enum SystemCode : quint16 {
    SystemContentsFile = 0,
    SystemDefaultTopic = 2,
    SystemTitle = 3,
    SystemLocale = 4,
};

// Little-endian: bytes 04 08 give 0x0804. The caller must make sure that at + 1 lies inside the
// array. The quint8 casts keep a byte above 0x7F from being sign-extended into the other half.
quint16 readU16(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes[at])) | quint16(quint8(bytes[at + 1])) << 8;
}

quint32 readU32(const QByteArray &bytes, qsizetype at)
{
    return quint32(readU16(bytes, at)) | quint32(readU16(bytes, at + 2)) << 16;
}

// A record's text ends at its first zero byte.
QByteArray cString(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    return end < 0 ? bytes : bytes.left(end);
}

// Works in one pass over the source, so replaced text is not decoded again: "&amp;lt;" becomes
// "&lt;", not "<". Unknown names and numbers out of range stay as they were written.
QString decodeEntities(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);"));
    QString out;
    qsizetype last = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        QString replacement = m.captured(0);
        if (name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)) {
            bool ok = false;
            const uint code = name.mid(2).toUInt(&ok, 16);
            // toUInt clears ok when the digits overflow, so an overlong number is left alone as
            // well; 0x10FFFF is the last Unicode code point.
            if (ok && code > 0 && code <= 0x10FFFF)
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF)
                replacement = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        } else {
            static const struct {
                const char *name;
                char16_t character;
            } named[] = {{"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}, {"nbsp", u'\u00a0'}};
            for (const auto &n : named) {
                if (name == QLatin1String(n.name))
                    replacement = QString(QChar(n.character));
            }
        }
        out += replacement;
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

// Attributes of a tag's inner text ("param name=\"Name\" value=\"x\""), names in lower case.
QList<QPair<QString, QString>> attributesOf(const QString &tag)
{
    static const QRegularExpression attribute(
        QStringLiteral("([A-Za-z_:][-A-Za-z0-9_:.]*)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"));
    QList<QPair<QString, QString>> result;
    auto it = attribute.globalMatch(tag);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // One of groups 2 to 4 holds the value, by quoting style. The start position tells a group
        // that took part from one that did not, which an empty value such as '' could not.
        QString value = m.captured(2);
        if (m.capturedStart(3) >= 0)
            value = m.captured(3);
        else if (m.capturedStart(4) >= 0)
            value = m.captured(4);
        result.append({m.captured(1).toLower(), decodeEntities(value)});
    }
    return result;
}

// The name must be given in lower case, as attributesOf stores it. The first match counts, and an
// absent attribute gives a null string.
QString attribute(const QList<QPair<QString, QString>> &attributes, const QString &name)
{
    for (const auto &a : attributes) {
        if (a.first == name)
            return a.second;
    }
    return {};
}

// The parser's flat form of the tree: parent is an index into the same vector, or -1 for a
// top-level topic. A parent is stored before its children.
struct SitemapNode {
    ChmTopic topic;
    int parent;
};

// Builds the subtree below one node, siblings in document order. The recursion ends because a
// node's parent index is smaller than its own.
QList<ChmTopic> childrenOf(const std::vector<SitemapNode> &nodes, int parent)
{
    QList<ChmTopic> list;
    for (int i = 0; i < int(nodes.size()); ++i) {
        if (nodes[i].parent != parent)
            continue;
        ChmTopic topic = nodes[i].topic;
        topic.children = childrenOf(nodes, i);
        list.append(topic);
    }
    return list;
}

// Callback for chm_enumerate; context must be the QStringList passed by files(). It returns
// "continue" for skipped entries too, since another value would end the listing early.
int collectFile(chmFile *, chmUnitInfo *info, void *context)
{
    const QString path = QString::fromUtf8(info->path);
    // "/#SYSTEM", "/$FIftiMain" and the like belong to the archive itself.
    if (path.startsWith(QLatin1String("/#")) || path.startsWith(QLatin1String("/$")) || path.endsWith(QLatin1Char('/')))
        return CHM_ENUMERATOR_CONTINUE;
    static_cast<QStringList *>(context)->append(path);
    return CHM_ENUMERATOR_CONTINUE;
}

bool isPage(const QString &path)
{
    return path.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".html"), Qt::CaseInsensitive);
}

} // namespace

QString DecodeHelpText(const QByteArray &bytes, bool chineseArchive)
{
    // Strict UTF-8 goes first, as text in another encoding seldom passes it by chance. Stateless
    // makes a sequence cut off at the end count as an error instead of being held back for more
    // input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;

    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?([A-Za-z0-9_.:-]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Latin-1 maps each byte to one character, so the ASCII declaration can be found before the
    // real encoding is known. An encoding name Qt does not support falls through to the next
    // choice.
    const QRegularExpressionMatch m = charset.match(QString::fromLatin1(bytes.left(4096)));
    if (m.hasMatch()) {
        QStringDecoder declared(m.captured(1).toLatin1().constData());
        if (declared.isValid())
            return declared(bytes);
    }
    if (chineseArchive) {
        QStringDecoder gb("GB18030");
        if (gb.isValid())
            return gb(bytes);
    }
    // Last resort: Latin-1 accepts any byte, so the caller gets text in every case.
    return QString::fromLatin1(bytes);
}

// Scans tags rather than parsing HTML strictly, so unclosed li elements do no harm. For a list A,
// with B nested under it, then C, the nodes are A(-1), B(0), C(-1): the inner list opens a frame
// whose parent is A's index, and closing it returns to the outer frame.
QList<ChmTopic> ParseSitemap(const QByteArray &sitemap, bool chineseArchive)
{
    const QString text = DecodeHelpText(sitemap, chineseArchive);
    std::vector<SitemapNode> nodes;

    // One frame per open list: the entry whose children it holds, and the last
    // entry added to it (which a nested list belongs to).
    struct Frame {
        int parent;
        int last;
    };
    // The base frame takes top-level entries, even those outside any list, and is not popped, so
    // frames.back() is valid throughout.
    std::vector<Frame> frames{{-1, -1}};
    int openLists = 0;
    bool inEntry = false;
    ChmTopic entry;
    bool haveName = false;
    bool haveLocal = false;

    qsizetype pos = 0;
    while (true) {
        const qsizetype open = text.indexOf(QLatin1Char('<'), pos);
        if (open < 0)
            break;
        if (text.mid(open, 4) == QLatin1String("<!--")) {
            const qsizetype end = text.indexOf(QLatin1String("-->"), open + 4);
            if (end < 0)
                break;
            pos = end + 3;
            continue;
        }
        const qsizetype close = text.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0)
            break;
        pos = close + 1;
        const QString tag = text.mid(open + 1, close - open - 1).trimmed();
        const bool isEnd = tag.startsWith(QLatin1Char('/'));
        const QString body = isEnd ? tag.mid(1).trimmed() : tag;
        qsizetype nameEnd = 0;
        while (nameEnd < body.size() && body[nameEnd].isLetterOrNumber())
            ++nameEnd;
        const QString name = body.left(nameEnd).toLower();

        if (name == QLatin1String("ul")) {
            if (!isEnd) {
                if (openLists > 0) {
                    const Frame &top = frames.back();
                    // A list opened before its enclosing list has an entry has nothing to hang on,
                    // so its entries join the enclosing level.
                    frames.push_back({top.last >= 0 ? top.last : top.parent, -1});
                }
                ++openLists;
            } else if (openLists > 0) {
                // The first list uses the base frame and pushed none, so closing it pops none. A
                // surplus end tag is ignored.
                if (openLists > 1)
                    frames.pop_back();
                --openLists;
            }
        } else if (name == QLatin1String("object")) {
            if (!isEnd) {
                const QString type = attribute(attributesOf(body.mid(nameEnd)), QStringLiteral("type"));
                // Objects of other types, such as those carrying settings for the whole file, are
                // passed over with their params.
                inEntry = type.compare(QLatin1String("text/sitemap"), Qt::CaseInsensitive) == 0;
                entry = ChmTopic();
                haveName = haveLocal = false;
            } else if (inEntry) {
                inEntry = false;
                // An entry with a name but no page is kept, as a heading may have only children.
                // One with neither is dropped, and a list after it belongs to the entry before.
                if (haveName || haveLocal) {
                    nodes.push_back({entry, frames.back().parent});
                    frames.back().last = int(nodes.size()) - 1;
                }
            }
        } else if (name == QLatin1String("param") && inEntry && !isEnd) {
            const auto attributes = attributesOf(body.mid(nameEnd));
            const QString param = attribute(attributes, QStringLiteral("name"));
            const QString value = attribute(attributes, QStringLiteral("value"));
            // An entry may name several topics; the first pair is the one shown.
            if (param.compare(QLatin1String("Name"), Qt::CaseInsensitive) == 0 && !haveName) {
                entry.name = value.simplified();
                haveName = true;
            } else if (param.compare(QLatin1String("Local"), Qt::CaseInsensitive) == 0 && !haveLocal) {
                entry.local = value.trimmed();
                haveLocal = true;
            }
        }
    }
    return childrenOf(nodes, -1);
}

ChmArchive::~ChmArchive()
{
    close();
}

// Closes the previous archive first, so an object can be reused; after a failure it is closed and
// empty. m_path must be set before readSystem(), which may take the title from the file name.
bool ChmArchive::open(const QString &path)
{
    close();
    m_file = chm_open(QFile::encodeName(path).constData());
    if (!m_file)
        return false;
    m_path = path;
    readSystem();
    readContents();
    return true;
}

// May be called repeatedly. Resetting m_chinese and the names matters because the next archive may
// lack the records that would overwrite them.
void ChmArchive::close()
{
    if (m_file)
        chm_close(m_file);
    m_file = nullptr;
    m_path.clear();
    m_title.clear();
    m_defaultTopic.clear();
    m_contentsFile.clear();
    m_contents.clear();
    m_chinese = false;
}

// Gives the absolute form chm_lib looks up: "topics\a.htm" and "./topics/a.htm" both become
// "/topics/a.htm".
QString ChmArchive::normalizedPath(const QString &name)
{
    QString path = name;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.startsWith(QLatin1String("./")))
        path.remove(0, 2);
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    return path;
}

bool ChmArchive::contains(const QString &name) const
{
    if (!m_file)
        return false;
    chmUnitInfo info;
    return chm_resolve_object(m_file, normalizedPath(name).toUtf8().constData(), &info) == CHM_RESOLVE_SUCCESS;
}

// An empty result can mean closed, missing, too large or truly empty; use contains() to tell
// whether a name exists.
QByteArray ChmArchive::read(const QString &name) const
{
    if (!m_file)
        return {};
    chmUnitInfo info;
    if (chm_resolve_object(m_file, normalizedPath(name).toUtf8().constData(), &info) != CHM_RESOLVE_SUCCESS)
        return {};
    // The help files are small; anything that claims more is not read.
    constexpr LONGUINT64 limit = 64u * 1024u * 1024u;
    // Checked before the buffer is allocated, because the length comes from the archive itself.
    if (info.length > limit)
        return {};
    QByteArray bytes(qsizetype(info.length), Qt::Uninitialized);
    LONGUINT64 done = 0;
    while (done < info.length) {
        const LONGINT64 got = chm_retrieve_object(m_file, &info, reinterpret_cast<unsigned char *>(bytes.data()) + done,
                                                  done, LONGINT64(info.length - done));
        // A failed or stalled read ends the loop, and the truncation below cuts off the part of
        // the buffer that was never filled.
        if (got <= 0)
            break;
        done += LONGUINT64(got);
    }
    bytes.truncate(qsizetype(done));
    return bytes;
}

QStringList ChmArchive::files() const
{
    QStringList list;
    if (m_file)
        chm_enumerate(m_file, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, collectFile, &list);
    list.sort(Qt::CaseInsensitive);
    return list;
}

QStringList ChmArchive::pages() const
{
    QStringList list = files();
    list.removeIf([](const QString &path) { return !isPage(path); });
    return list;
}

// Null when the page has no title element. Entities are decoded before simplified(), so a
// non-breaking space also collapses into a plain one.
QString ChmArchive::pageTitle(const QString &page) const
{
    static const QRegularExpression titleElement(QStringLiteral("<title[^>]*>(.*?)</title>"),
                                                 QRegularExpression::CaseInsensitiveOption
                                                     | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = titleElement.match(DecodeHelpText(read(page), m_chinese));
    return m.hasMatch() ? decodeEntities(m.captured(1)).simplified() : QString();
}

// Title and topic are kept as raw bytes until the loop ends, because the locale record that
// decides their decoding may come after them. If a code occurs twice, the later record wins.
void ChmArchive::readSystem()
{
    const QByteArray system = read(QStringLiteral("/#SYSTEM"));
    QByteArray title;
    QByteArray topic;
    // A version word, then records: code, length, data (all little-endian).
    qsizetype pos = 4;
    while (pos + 4 <= system.size()) {
        const quint16 code = readU16(system, pos);
        const quint16 length = readU16(system, pos + 2);
        pos += 4;
        // A record that claims more than is left ends the scan; the ones before it still count.
        if (pos + length > system.size())
            break;
        const QByteArray data = system.mid(pos, length);
        pos += length;
        switch (code) {
        case SystemContentsFile:
            m_contentsFile = QString::fromUtf8(cString(data));
            break;
        case SystemDefaultTopic:
            topic = cString(data);
            break;
        case SystemTitle:
            title = cString(data);
            break;
        case SystemLocale:
            // Primary language 0x04 is Chinese (0x0804 PRC, 0x0404 Taiwan, ...).
            if (data.size() >= 4)
                m_chinese = (readU32(data, 0) & 0x3FF) == 0x04;
            break;
        default:
            break;
        }
    }

    const QString topicPath = DecodeHelpText(topic, m_chinese);
    if (!topicPath.isEmpty() && contains(topicPath))
        m_defaultTopic = normalizedPath(topicPath);
    // Without a usable topic record, the usual index names are tried in this order, then the first
    // page in sorted order.
    if (m_defaultTopic.isEmpty()) {
        for (const char *candidate : {"/index.htm", "/index.html", "/default.htm", "/default.html"}) {
            if (contains(QLatin1String(candidate))) {
                m_defaultTopic = QLatin1String(candidate);
                break;
            }
        }
    }
    if (m_defaultTopic.isEmpty()) {
        const QStringList all = pages();
        if (!all.isEmpty())
            m_defaultTopic = all.first();
    }

    m_title = DecodeHelpText(title, m_chinese).trimmed();
    if (m_title.isEmpty() && !m_defaultTopic.isEmpty())
        m_title = pageTitle(m_defaultTopic);
    if (m_title.isEmpty())
        m_title = QFileInfo(m_path).completeBaseName();
}

// Must run after readSystem(). A contents name that is absent or does not resolve is replaced by
// the first .hhc file in sorted order.
void ChmArchive::readContents()
{
    QString file = m_contentsFile;
    if (file.isEmpty() || !contains(file)) {
        file.clear();
        const QStringList all = files();
        const auto it = std::find_if(all.begin(), all.end(), [](const QString &path) {
            return path.endsWith(QLatin1String(".hhc"), Qt::CaseInsensitive);
        });
        if (it != all.end())
            file = *it;
    }
    if (!file.isEmpty())
        m_contents = ParseSitemap(read(file), m_chinese);
    // Without a usable tree, every page becomes a flat top-level topic. One without a title shows
    // its path less the leading slash: "/a/b.htm" appears as "a/b.htm".
    if (m_contents.isEmpty()) {
        for (const QString &page : pages()) {
            const QString name = pageTitle(page);
            m_contents.append({name.isEmpty() ? page.mid(1) : name, page, {}});
        }
    }
}

} // namespace veltar
