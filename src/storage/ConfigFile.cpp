#include "storage/ConfigFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <vector>

namespace veltar {

namespace {
const QString IniName = QStringLiteral("Printer.ini");

// One line of the file: [begin, end) is its text without the line end, next
// the start of the following line.
struct Line {
    qsizetype begin;
    qsizetype end;
    qsizetype next;
};

std::vector<Line> splitLines(const QByteArray &content)
{
    std::vector<Line> lines;
    qsizetype pos = 0;
    while (pos < content.size()) {
        const qsizetype newline = content.indexOf('\n', pos);
        const qsizetype next = newline < 0 ? content.size() : newline + 1;
        qsizetype end = newline < 0 ? content.size() : newline;
        if (end > pos && content.at(end - 1) == '\r')
            --end;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// What a line holds. Lines that are neither a section header nor a key line
// (comments, blank lines, malformed lines) are kept as they are.
struct Parsed {
    enum Kind { Other, Section, Key } kind = Other;
    QByteArray name;
    qsizetype valueBegin = 0; // the value without blanks and comment
    qsizetype valueEnd = 0;
};

Parsed parseLine(const QByteArray &content, const Line &line)
{
    Parsed parsed;
    qsizetype pos = line.begin;
    if (pos == 0 && content.startsWith("\xEF\xBB\xBF")) // UTF-8 byte order mark
        pos = 3;
    while (pos < line.end && isBlank(content.at(pos)))
        ++pos;
    if (pos >= line.end || content.at(pos) == ';' || content.at(pos) == '#')
        return parsed;
    const QByteArrayView text(content.constData() + pos, line.end - pos);
    if (text.front() == '[') {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return parsed;
        parsed.kind = Parsed::Section;
        parsed.name = text.sliced(1, close - 1).trimmed().toByteArray();
        return parsed;
    }
    const qsizetype equals = text.indexOf('=');
    if (equals < 0)
        return parsed;
    parsed.kind = Parsed::Key;
    parsed.name = text.first(equals).trimmed().toByteArray();
    qsizetype begin = pos + equals + 1;
    while (begin < line.end && isBlank(content.at(begin)))
        ++begin;
    qsizetype end = line.end;
    const qsizetype comment = content.indexOf(';', begin);
    if (comment >= 0 && comment < end)
        end = comment;
    while (end > begin && isBlank(content.at(end - 1)))
        --end;
    parsed.valueBegin = begin;
    parsed.valueEnd = end;
    return parsed;
}

bool sameName(const QByteArray &name, const QString &wanted)
{
    return QString::fromUtf8(name).compare(wanted, Qt::CaseInsensitive) == 0;
}

// Where key of section is: the first section of that name counts.
struct Place {
    int sectionLine = -1;
    int lastSectionLine = -1; // last line of the section that is not blank
    int keyLine = -1;
    Parsed key;
};

Place findKey(const QByteArray &content, const std::vector<Line> &lines, const QString &section,
              const QString &key)
{
    Place place;
    for (int i = 0; i < int(lines.size()); ++i) {
        const Parsed parsed = parseLine(content, lines[i]);
        if (parsed.kind == Parsed::Section) {
            if (place.sectionLine >= 0)
                break; // the section has ended
            if (sameName(parsed.name, section))
                place.sectionLine = place.lastSectionLine = i;
            continue;
        }
        if (place.sectionLine < 0)
            continue;
        const QByteArrayView text(content.constData() + lines[i].begin, lines[i].end - lines[i].begin);
        if (!text.trimmed().isEmpty())
            place.lastSectionLine = i;
        if (parsed.kind == Parsed::Key && sameName(parsed.name, key)) {
            place.keyLine = i;
            place.key = parsed;
            break;
        }
    }
    return place;
}

} // namespace

QString IniValue(const QByteArray &content, const QString &section, const QString &key)
{
    const std::vector<Line> lines = splitLines(content);
    const Place place = findKey(content, lines, section, key);
    if (place.keyLine < 0)
        return QString();
    QByteArrayView value(content.constData() + place.key.valueBegin, place.key.valueEnd - place.key.valueBegin);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    return QString::fromUtf8(value.data(), value.size()) + QLatin1String(""); // empty, never null
}

QByteArray WithIniValue(const QByteArray &content, const QString &section, const QString &key,
                        const QString &value)
{
    const QByteArray lineEnd = content.contains("\r\n") ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
    const std::vector<Line> lines = splitLines(content);
    const Place place = findKey(content, lines, section, key);
    const QByteArray newValue = value.toUtf8();
    if (place.keyLine >= 0)
        return content.left(place.key.valueBegin) + newValue + content.mid(place.key.valueEnd);

    const QByteArray keyLine = key.toUtf8() + '=' + newValue + lineEnd;
    if (place.sectionLine >= 0) {
        // At the end of the section, before the blank lines that part it from the next.
        const Line &last = lines[place.lastSectionLine];
        QByteArray out = content.left(last.next);
        if (!out.endsWith('\n')) // the file's last line, without a line end
            out += lineEnd;
        return out + keyLine + content.mid(last.next);
    }
    QByteArray out = content;
    if (!out.isEmpty() && !out.endsWith('\n'))
        out += lineEnd;
    return out + '[' + section.toUtf8() + ']' + lineEnd + keyLine;
}

QString ReadIniValue(const QString &path, const QString &section, const QString &key)
{
    QByteArray content;
    if (!ReadRegularFile(path, &content))
        return QString();
    return IniValue(content, section, key);
}

FileResult WriteIniValue(const QString &path, const QString &section, const QString &key, const QString &value,
                         mode_t newFileMode)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    // Every edit, by any process of this program, holds the folder's lock
    // from its read to its rename: two edits at once both survive.
    const int lockFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd < 0)
        return {false, errno, QString::fromLocal8Bit(std::strerror(errno))};
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    QByteArray content;
    FileResult result = ReadRegularFile(path, &content);
    // A missing file is started; any other failure keeps the file as it is
    // (a file whose text cannot be read is never replaced).
    if (result || result.error == ENOENT)
        result = WriteFileSafely(path, WithIniValue(content, section, key, value), newFileMode);
    ::close(lockFd); // also drops the lock
    return result;
}

QString ExecutableDir()
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString PrinterIniPathFor(const QString &exeDir)
{
    const QString configDir = qEnvironmentVariable("VELTAR_CONFIG_DIR");
    if (!configDir.isEmpty())
        return QDir(configDir).filePath(IniName);

    // Installed under any prefix: <prefix>/bin beside <prefix>/share/VELTARUtility
    // (the manuals), as the package and cmake --install lay it out.
    const QString exe = QDir::cleanPath(exeDir);
    const bool installed = QFileInfo(exe).fileName() == QLatin1String("bin")
        && QFileInfo(exe + QStringLiteral("/../share/VELTARUtility")).isDir();
    if (!exe.isEmpty() && !installed && ::access(QFile::encodeName(exe).constData(), W_OK) == 0)
        return QDir(exe).filePath(IniName);

    // QStandardPaths honours XDG_CONFIG_HOME and falls back to ~/.config.
    const QString xdg = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(xdg).filePath(QStringLiteral("VELTARUtility/") + IniName);
}

QString PrinterIniPath()
{
    return PrinterIniPathFor(ExecutableDir());
}

QStringList SystemPrinterIniPaths()
{
    if (!qEnvironmentVariableIsEmpty("VELTAR_CONFIG_DIR"))
        return {};
    QString dirs = qEnvironmentVariable("XDG_CONFIG_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/etc/xdg");
    QStringList paths;
    for (const QString &dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir)) // relative entries are invalid and ignored, as XDG says
            paths << QDir(dir).filePath(QStringLiteral("VELTARUtility/") + IniName);
    }
    return paths;
}

QString ReadLayeredIniValue(const QString &userPath, const QString &section, const QString &key, QString *from)
{
    QStringList files{userPath};
    files << SystemPrinterIniPaths();
    for (const QString &file : files) {
        if (file.isEmpty())
            continue;
        const QString value = ReadIniValue(file, section, key);
        if (!value.isNull()) {
            if (from)
                *from = file;
            return value;
        }
    }
    if (from)
        from->clear();
    return {};
}

} // namespace veltar
