#pragma once
// The AD readings of the last two minutes, for the AD converter's strip
// chart and its CSV export. No widgets: readings go in, each sensor's points
// come out. The readings live in a ring that grows only until it holds two
// minutes of readings; adding one then costs no allocation.

#include "diagnostics/ADValues.h"

#include <QByteArray>
#include <QList>
#include <QPointF>

#include <cstdint>
#include <vector>

namespace veltar {

class ADHistory {
public:
    // How far back the history reaches from its newest reading.
    static constexpr std::int64_t SpanMs = 120000;

    // A reading taken at tickMs (monotonic, see tickMs()) and wallMs (ms since
    // 1970, UTC, for the export). Readings older than SpanMs before this one
    // are dropped. A reading older than the newest one (a clock that went
    // back) starts the history anew.
    void Add(std::int64_t tick, qint64 wallMs, const ADReadings &readings);
    // The polling stopped (Stop, a failed exchange): the next reading starts a
    // new stretch of line instead of joining this one across the pause.
    void Interrupt();

    bool IsEmpty() const { return m_count == 0; }
    int Count() const { return int(m_count); }

    // The points of one sensor (0..8), oldest first, into out (its capacity
    // is kept): x in seconds before the newest reading (-120..0), y in volts.
    // A point with a NaN y stands between two stretches of line.
    void Points(int sensor, QList<QPointF> &out) const;

    // Every reading as CSV: "time," and the nine sensor identifiers, then one
    // line per reading: the time in ISO 8601 UTC with milliseconds, the volts
    // with three decimals and a '.' decimal point in any locale.
    QByteArray Csv() const;

private:
    struct Entry {
        std::int64_t tick;
        qint64 wallMs;
        ADReadings readings;
        bool startsStretch;
    };
    const Entry &at(std::size_t i) const { return m_ring[(m_head + i) % m_ring.size()]; }

    std::vector<Entry> m_ring;
    std::size_t m_head = 0;  // the oldest entry
    std::size_t m_count = 0;
    bool m_interrupted = false;
};

} // namespace veltar
