#pragma once
// The record of the faults seen during one run of status monitoring: for each
// lamp that turned red, from when to when it stayed red, and when the printer
// stopped answering. The status window keeps it from Start on, whether or not
// its timeline is shown, so that a fault that came and went while nobody
// looked is still there to see. No widgets here.
//
// Times are milliseconds since the epoch (wall clock), given by the caller.
// The record is bounded: beyond `limit` intervals the oldest closed one is
// dropped (an open one never is) and the record says how many were dropped
// and up to when, so a fault flapping for days costs a fixed amount of memory.

#include "status/StatusDecoding.h"

#include <QStringList>
#include <cstdint>
#include <deque>
#include <vector>

namespace veltar {

// Rows of the record: the fault lamps (FaultLamps order), then the working-state
// lamps while red (StateLamps order), then the printer not answering.
inline constexpr int TimelineFaultRows = int(FaultLamps.size());
inline constexpr int TimelineNoAnswerRow = TimelineFaultRows + int(StateLamps.size());
inline constexpr int TimelineRowCount = TimelineNoAnswerRow + 1;

// Caption of a row: a fault lamp's caption as the window shows it; for a
// working state in red its error code and the state ("Error state 10H
// (Printer Idle)"); or "No answer".
BiText TimelineRowCaption(int row);

struct FaultInterval {
    int row;
    std::int64_t fromMs;
    std::int64_t toMs; // -1 while still open
    bool open() const { return toMs < 0; }
};

class FaultTimeline {
public:
    static constexpr std::size_t DefaultLimit = 5000;

    explicit FaultTimeline(std::size_t limit = DefaultLimit);

    // Start begins a new record (the old one is forgotten). Stop closes what
    // is open at that time; the record stays until the next Start. Readings
    // and failures outside a run are ignored.
    void Start(std::int64_t atMs);
    void Stop(std::int64_t atMs);
    // One decoded reading: every red lamp opens (or keeps) its interval, every
    // other lamp closes its own; a "no answer" interval ends here.
    void Reading(std::int64_t atMs, const StatusBytes &bytes);
    // A reading that got no answer: faults are no longer known to be present,
    // so their intervals close here, and a "no answer" interval opens.
    void NoAnswer(std::int64_t atMs);

    bool Started() const { return m_startMs >= 0; }
    bool Running() const { return m_running; }
    std::int64_t StartMs() const { return m_startMs; }
    // End of the time axis: the stop time, or nowMs while running.
    std::int64_t EndMs(std::int64_t nowMs) const { return m_running ? nowMs : m_stopMs; }
    // Intervals in the order they opened.
    const std::deque<FaultInterval> &Intervals() const { return m_intervals; }
    // Rows with at least one interval since Start (also when dropped since), in row order.
    std::vector<int> Rows() const;
    // Intervals dropped to keep the bound, and the latest end among them:
    // before that time the record is not complete.
    std::size_t Dropped() const { return m_dropped; }
    std::int64_t DroppedUntilMs() const { return m_droppedUntilMs; }
    // Changes with every opened, closed or dropped interval and every Start/Stop.
    std::uint64_t Revision() const { return m_revision; }

    // The record as text, one line per interval, the newest last, at most
    // maxLines of them (a line before them counts those left out):
    // "Paper End 13:02:11–13:02:40", "Paper End 13:02:11–now",
    // "No answer 13:05:02" (the run ended there). English for any language
    // but "Chinese".
    QStringList Describe(const QString &language, int maxLines) const;

private:
    void open(int row, std::int64_t atMs);
    void close(int row, std::int64_t atMs);
    void closeAll(std::int64_t atMs);

    std::size_t m_limit;
    std::deque<FaultInterval> m_intervals;
    std::uint32_t m_openRows = 0; // bit per row with an open interval
    std::uint32_t m_seenRows = 0;
    std::int64_t m_startMs = -1;
    std::int64_t m_stopMs = -1;
    bool m_running = false;
    std::size_t m_dropped = 0;
    std::int64_t m_droppedUntilMs = -1;
    std::uint64_t m_revision = 0;
};

// A time of the record as it is written: "13:02:11", with the date in front
// ("12-16 00:00:01") when it is not the day the record started.
QString TimelineTimeText(std::int64_t ms, std::int64_t startMs);

} // namespace veltar
