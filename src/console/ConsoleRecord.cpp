/*
 * Turns received bytes and their arrival times into stamped views, formats the session log, and
 * keeps the history of sent inputs. ReplaceBlocks keeps the block list in step with the bytes, and
 * StampedView later cuts the bytes at those block starts. For the history, RememberInput orders
 * and limits the list, HistoryFileContent turns it into text, and HistoryFileWriter stores that
 * text on its own thread; ParseHistoryFile reads it back through RememberInput, so a loaded list
 * obeys the same rules. Only the writer has shared state, guarded by its mutex.
 */
#include "console/ConsoleRecord.h"

#include "storage/ConfigFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace veltar {

namespace {

QString TwoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

// hh:mm:ss.mmm of a local time.
QString ClockText(const QDateTime &local)
{
    const QTime time = local.time();
    return TwoDigits(time.hour()) + u':' + TwoDigits(time.minute()) + u':' + TwoDigits(time.second()) + u'.'
        + QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
}

const QByteArray HistoryHeader = QByteArrayLiteral("# VELTARUtility console history, newest first");
const QByteArray HexTag = QByteArrayLiteral("hex ");
const QByteArray TextTag = QByteArrayLiteral("text ");

// Keeps each entry on one line of the file. Working on single bytes is sound because every byte of
// a multi-byte UTF-8 character is 0x80 or above and cannot be mistaken for a backslash or a line
// break.
QByteArray Escaped(const QString &text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// A backslash before anything else stands for itself.
QString Unescaped(QByteArrayView line)
{
    QByteArray out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A backslash at the very end of the line has no partner and is copied as it is. The pair
        // is consumed together, so "\\\\n" (two backslashes, then n) yields one backslash and the
        // letter n, not a line feed.
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[i + 1];
            if (next == '\\' || next == 'n' || next == 'r') {
                out += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return QString::fromUtf8(out);
}

} // namespace

// Example: 30 bytes with blocks at 0, 10 and 20, where bytes [12, 15) are replaced by 5 new ones
// with one piece at 0. The result has blocks at 0, 10, 12 (the piece), 17 (the rest of the block
// from 10, with its old time) and 22 (the block from 20, moved by 5 - 3).
void ReplaceBlocks(std::vector<ReceivedBlock> &blocks, qsizetype oldSize, qsizetype from, qsizetype to, qsizetype n,
                   const std::vector<ReceivedBlock> &pieces)
{
    if (from >= oldSize) { // appended, the usual case: nothing moves
        for (const ReceivedBlock &piece : pieces)
            blocks.push_back({from + piece.start, piece.atMs});
        return;
    }
    // The block that holds byte `to` (what follows the replaced bytes).
    std::optional<ReceivedBlock> owner;
    // The list is ordered by start, so the last match is the block that contains `to`. It may
    // begin inside the replaced range; its own start is then dropped, but its time is still needed
    // for the bytes left after `to`.
    for (const ReceivedBlock &block : blocks) {
        if (block.start <= to)
            owner = block;
    }
    std::vector<ReceivedBlock> out;
    out.reserve(blocks.size() + pieces.size() + 1);
    for (const ReceivedBlock &block : blocks) {
        if (block.start < from)
            out.push_back(block);
    }
    for (const ReceivedBlock &piece : pieces)
        out.push_back({from + piece.start, piece.atMs});
    // A block that starts exactly at `to` is left to the next loop; adding it here as well would
    // list it twice.
    if (to < oldSize && owner && owner->start < to)
        out.push_back({from + n, owner->atMs});
    for (const ReceivedBlock &block : blocks) {
        if (block.start >= to)
            out.push_back({block.start + n - (to - from), block.atMs});
    }
    blocks = std::move(out);
}

QString TimeStampText(std::int64_t atMs)
{
    return u'[' + ClockText(QDateTime::fromMSecsSinceEpoch(atMs)) + QStringLiteral("] ");
}

QString StampedBlock(QByteArrayView bytes, std::int64_t atMs, bool hex, CodePage page, int perLine)
{
    return TimeStampText(atMs) + (hex ? HexViewInLines(bytes, 0, perLine) : TextView(bytes, page));
}

QString StampedView(QByteArrayView bytes, const std::vector<ReceivedBlock> &blocks, bool hex, CodePage page,
                    int perLine)
{
    QString text;
    const auto view = [&](QByteArrayView part) { return hex ? HexViewInLines(part, 0, perLine) : TextView(part, page); };
    // Starts are clamped to the size of the bytes here and below, so a list that reaches past the
    // data cannot slice outside it. With no blocks at all, everything is shown without a time.
    const qsizetype firstStart = blocks.empty() ? bytes.size() : std::min(blocks.front().start, bytes.size());
    if (firstStart > 0)
        text += view(bytes.first(firstStart));
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const qsizetype start = std::min(blocks[i].start, bytes.size());
        const qsizetype end = i + 1 < blocks.size() ? std::min(blocks[i + 1].start, bytes.size()) : bytes.size();
        // Blocks left empty, by clamping or by two equal starts, get no stamp and no line.
        if (end <= start)
            continue;
        if (!text.isEmpty())
            text += u'\n';
        text += StampedBlock(bytes.sliced(start, end - start), blocks[i].atMs, hex, page, perLine);
    }
    return text;
}

QString LogTimeText(std::int64_t atMs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(atMs);
    const QDate date = local.date();
    const int offset = local.offsetFromUtc() / 60; // minutes
    // The sign is written separately from the digits, since -30 / 60 is 0 and would lose it. An
    // offset of -210 minutes gives "-03:30".
    const int absolute = std::abs(offset);
    return QStringLiteral("%1-%2-%3T").arg(date.year(), 4, 10, QLatin1Char('0')).arg(TwoDigits(date.month()), TwoDigits(date.day()))
        + ClockText(local) + (offset < 0 ? u'-' : u'+') + TwoDigits(absolute / 60) + u':' + TwoDigits(absolute % 60);
}

QByteArray SessionLogLine(LogDirection direction, std::int64_t atMs, QByteArrayView bytes)
{
    QByteArray line = LogTimeText(atMs).toLatin1();
    line += direction == LogDirection::Sent ? " TX " : " RX ";
    line += QByteArray::number(bytes.size());
    // An empty block ends right after its count, "RX 0", with no trailing space.
    if (!bytes.isEmpty())
        line += ' ' + HexView(bytes, HexSpacing::BetweenBytes).toLatin1();
    line += '\n';
    return line;
}

QByteArray SessionLogOpenedLine(std::int64_t atMs)
{
    return "# opened " + LogTimeText(atMs).toLatin1() + '\n';
}

QByteArray SessionLogRequestLine(std::int64_t atMs, int code)
{
    // The code is padded to two digits: 0xC0 gives "C0", 5 would give "05".
    return "# " + LogTimeText(atMs).toLatin1() + " USB request " + QByteArray::number(code, 16).toUpper().rightJustified(2, '0') + '\n';
}

bool SameInput(const HistoryEntry &a, const HistoryEntry &b)
{
    // The same bytes typed with other spacing or line breaks are the same hex input.
    return a.hex == b.hex && (a.hex ? ParseHex(a.text) == ParseHex(b.text) : a.text == b.text);
}

void RememberInput(std::vector<HistoryEntry> &history, const HistoryEntry &entry)
{
    // Checked before the list is touched, so a refused input neither removes an older entry nor
    // changes the order.
    if (entry.text.isEmpty() || entry.text.size() > HistoryEntryMaxChars)
        return;
    // Removing the older equal entry first means that sending an input again moves it to the front
    // instead of pushing out the oldest one.
    std::erase_if(history, [&](const HistoryEntry &old) { return SameInput(old, entry); });
    history.insert(history.begin(), entry);
    if (history.size() > std::size_t(HistoryLimit))
        history.resize(HistoryLimit);
}

QByteArray HistoryFileContent(const std::vector<HistoryEntry> &history)
{
    QByteArray content = HistoryHeader + '\n';
    for (const HistoryEntry &entry : history)
        content += (entry.hex ? HexTag : TextTag) + Escaped(entry.text) + '\n';
    return content;
}

std::vector<HistoryEntry> ParseHistoryFile(const QByteArray &content)
{
    std::vector<HistoryEntry> read;
    for (qsizetype pos = 0; pos < content.size();) {
        const qsizetype newline = content.indexOf('\n', pos);
        const qsizetype end = newline < 0 ? content.size() : newline;
        QByteArrayView line(content.constData() + pos, end - pos);
        pos = end + 1;
        // Escaped writes a carriage return of the input as "\r", so a raw one here belongs to the
        // line ending, not to the entry.
        if (line.endsWith('\r'))
            line.chop(1);
        HistoryEntry entry;
        if (line.startsWith(HexTag)) {
            entry = {Unescaped(line.sliced(HexTag.size())), true};
            if (!IsHexViewText(entry.text))
                continue;
        } else if (line.startsWith(TextTag)) {
            entry = {Unescaped(line.sliced(TextTag.size())), false};
        } else {
            continue;
        }
        read.push_back(entry);
    }
    // Oldest first, so that the newest of two equal entries decides the place.
    std::vector<HistoryEntry> history;
    for (auto it = read.rbegin(); it != read.rend(); ++it)
        RememberInput(history, *it);
    return history;
}

QString HistoryFilePath()
{
    return QFileInfo(PrinterIniPath()).dir().filePath(QStringLiteral("ConsoleHistory.txt"));
}

// An empty `write` selects the safe file write; passing one replaces the disk access. onFailure
// may still run while the destructor waits, so whatever it uses must outlive this object.
HistoryFileWriter::HistoryFileWriter(std::function<void(const QString &, const FileResult &)> onFailure, Write write)
    : m_onFailure(std::move(onFailure)), m_write(std::move(write))
{
    if (!m_write)
        m_write = [](const QString &path, const QByteArray &content) {
            return WriteFileSafely(path, content, PrivateFileMode);
        };
}

HistoryFileWriter::~HistoryFileWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true; // the thread writes what waits, then ends
    }
    m_changed.notify_all();
    // Without any Save there is no thread, and nothing to wait for.
    if (m_thread.joinable())
        m_thread.join();
}

void HistoryFileWriter::Save(const QString &path, const QByteArray &content)
{
    {
        const std::lock_guard lock(m_mutex);
        m_waiting.emplace(path, content);
        // Started under the lock, so two threads calling Save cannot both start one. The new
        // thread waits for the mutex until this block ends.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    // Flush and the writing thread wait on the same condition variable; waking just one could
    // reach a Flush and leave the content unwritten.
    m_changed.notify_all();
}

void HistoryFileWriter::Flush()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_waiting && !m_writing; });
}

void HistoryFileWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_waiting || m_stop; });
        if (!m_waiting)
            return; // stopped, nothing left to write
        // Takes the content out, leaving the slot free for a newer Save. m_writing is set under
        // the same lock, so Flush cannot find both clear before the write is done.
        const auto [path, content] = *std::exchange(m_waiting, std::nullopt);
        m_writing = true;
        // Released during the write, so Save does not wait for the disk.
        lock.unlock();
        const FileResult written = m_write(path, content);
        // m_writing is still set here, so Flush returns only after the failure was reported, and
        // onFailure itself must not call Flush: it would wait for itself.
        if (!written && m_onFailure)
            m_onFailure(path, written);
        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}

} // namespace veltar
