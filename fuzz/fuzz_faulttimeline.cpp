// The record of faults fed with any sequence of readings (the printer's four
// status bytes), silent readings, Starts and Stops, at times that may also
// go back. Whatever comes, the record stays within its bound, keeps at most
// one open interval per row and only while running, never ends an interval
// before it began, and writes itself as text.

#include "status/FaultTimeline.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace veltar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t limit = 1 + data[0] % 16;
    FaultTimeline timeline(limit);
    std::int64_t now = 1'781'000'000'000; // a day in 2026
    std::size_t i = 1;
    while (i + 1 < size) {
        const std::uint8_t op = data[i++];
        now += std::int64_t(std::int8_t(data[i++])) * 1000;
        switch (op % 4) {
        case 0:
            timeline.Start(now);
            break;
        case 1:
            timeline.Stop(now);
            break;
        case 2:
            timeline.NoAnswer(now);
            break;
        default: {
            StatusBytes bytes{};
            for (std::uint8_t &b : bytes)
                b = i < size ? data[i++] : 0;
            timeline.Reading(now, bytes);
        }
        }

        const auto &intervals = timeline.Intervals();
        if (intervals.size() > std::max<std::size_t>(limit, TimelineRowCount))
            std::abort();
        std::uint32_t open = 0;
        const std::vector<int> rows = timeline.Rows();
        for (const FaultInterval &interval : intervals) {
            if (interval.row < 0 || interval.row >= TimelineRowCount
                || std::find(rows.begin(), rows.end(), interval.row) == rows.end())
                std::abort();
            if (interval.open()) {
                if (!timeline.Running() || (open & (1u << interval.row)))
                    std::abort();
                open |= 1u << interval.row;
            } else if (interval.toMs < interval.fromMs) {
                std::abort();
            }
        }
    }
    const QStringList text = timeline.Describe(QStringLiteral("English"), 3);
    if (text.isEmpty() || text.size() > 5)
        std::abort();
    return 0;
}
