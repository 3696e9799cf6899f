#pragma once
// The console's record of an exchange, besides the two views of its bytes:
//  - arrival times of the received blocks, shown before each block when the
//    Receive box has timestamps on ("[13:02:11.482] 49 4E 44 ");
//  - the lines of the session log (docs/console-log.md), one per block sent
//    or received, from which the bytes can be read back exactly;
//  - the history of sent inputs: the last 50, newest first, each with the
//    view it was typed in, kept in a small text file in the config folder.
//
// Plain functions, any thread, and the history file's writer. Times are
// wall-clock milliseconds since 1970 (wallClockMs), shown in the computer's
// local time.

#include "console/ConsoleViews.h"

#include <QByteArray>
#include <QString>

#include "storage/SafeFile.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace veltar {

// A block of the received bytes: it begins at byte `start` and arrived at `atMs`.
// A list of them is ordered by start, each block running to the next one's start.
struct ReceivedBlock {
    qsizetype start = 0;
    std::int64_t atMs = 0;
    bool operator==(const ReceivedBlock &) const = default;
};

// Updates the blocks of received data of oldSize bytes whose bytes [from, to)
// were replaced by n new bytes with blocks of their own, `pieces` (starts
// counted from the first new byte). Blocks after the replaced bytes move with
// them; the part of a block that continues after `to` keeps its time.
// Appending (from at the end) only adds the pieces.
void ReplaceBlocks(std::vector<ReceivedBlock> &blocks, qsizetype oldSize, qsizetype from, qsizetype to, qsizetype n,
                   const std::vector<ReceivedBlock> &pieces);

// "[hh:mm:ss.mmm] " in local time.
QString TimeStampText(std::int64_t atMs);
// One block with its arrival time before it, in the hex view (in lines of
// perLine bytes) or the text view.
QString StampedBlock(QByteArrayView bytes, std::int64_t atMs, bool hex, CodePage page, int perLine);
// Every block stamped, one block per line (a long block continues on the
// following lines). Bytes before the first block are shown without a time.
QString StampedView(QByteArrayView bytes, const std::vector<ReceivedBlock> &blocks, bool hex, CodePage page,
                    int perLine);

// ---- session log ----------------------------------------------------------------

enum class LogDirection { Sent, Received };

// "yyyy-MM-ddThh:mm:ss.mmm+hh:mm", local time with its offset from UTC.
QString LogTimeText(std::int64_t atMs);
// One line of the log: time, "TX" or "RX", the byte count in decimal and the
// bytes as hex digit pairs, each after one space; ends with a line feed.
QByteArray SessionLogLine(LogDirection direction, std::int64_t atMs, QByteArrayView bytes);
// The comment line that begins each time the log is opened.
QByteArray SessionLogOpenedLine(std::int64_t atMs);
// The comment line of a USB device request (reset, clear error), which sends
// no bytes: "# <time> USB request <code in hex>".
QByteArray SessionLogRequestLine(std::int64_t atMs, int code);

// ---- history of sent inputs -----------------------------------------------------

struct HistoryEntry {
    QString text; // the Input box as sent, line breaks as "\n"
    bool hex = true;
    bool operator==(const HistoryEntry &) const = default;
};

inline constexpr int HistoryLimit = 50;
// Longer inputs (a whole file opened into the box) are sent but not kept.
inline constexpr qsizetype HistoryEntryMaxChars = 16384;

// Whether two entries are one input: the same view, and the same text (text
// view) or the same bytes whatever their spacing (hex view).
bool SameInput(const HistoryEntry &a, const HistoryEntry &b);
// Puts entry first; an entry further down that is the same input is removed,
// and only the newest HistoryLimit stay. Entries that are empty or too long are not kept.
void RememberInput(std::vector<HistoryEntry> &history, const HistoryEntry &entry);

// The history file: a comment line, then one line per entry, newest first:
// "hex " or "text " and the input with "\" written "\\", a line feed "\n"
// and a carriage return "\r".
QByteArray HistoryFileContent(const std::vector<HistoryEntry> &history);
// What can be read of a history file: lines that are not entries are
// skipped, hex entries that are not hex view text are dropped, and the list
// is ordered, without repeats and limited as RememberInput leaves it.
std::vector<HistoryEntry> ParseHistoryFile(const QByteArray &content);
// The history file in the folder of Printer.ini.
QString HistoryFilePath();

// Writes the history file on a thread of its own, so that a Send never waits
// for the disk. Save() hands over the file's new content and returns at
// once; content handed over while a write runs replaces what still waits
// (a burst of sends costs two writes, the newest content last). The
// destructor waits until the newest content is written: nothing sent is lost
// when the window closes. Written with WriteFileSafely, mode 0600 (what a
// technician typed may be private). onFailure runs on the writing thread
// with the system's reason, once per failed write.
class HistoryFileWriter {
public:
    using Write = std::function<FileResult(const QString &path, const QByteArray &content)>;
    explicit HistoryFileWriter(std::function<void(const QString &path, const FileResult &failure)> onFailure,
                               Write write = {});
    ~HistoryFileWriter();
    HistoryFileWriter(const HistoryFileWriter &) = delete;
    HistoryFileWriter &operator=(const HistoryFileWriter &) = delete;

    void Save(const QString &path, const QByteArray &content);
    // Waits until everything handed over is written.
    void Flush();

private:
    void run();

    std::function<void(const QString &, const FileResult &)> m_onFailure;
    Write m_write;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::pair<QString, QByteArray>> m_waiting;
    bool m_writing = false;
    bool m_stop = false;
    std::thread m_thread; // started by the first Save
};

} // namespace veltar
