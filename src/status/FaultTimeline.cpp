/*
 * Turns a stream of status readings into intervals, one for each stretch of time a row was red or
 * the printer was silent. Start must come first: Reading and NoAnswer do nothing outside a run.
 * Both work through open and close, which keep the bits of m_openRows in step with the open
 * intervals in the deque, so a repeated red reading adds nothing. Describe and TimelineRowCaption
 * turn the result into English or Chinese text.
 */
#include "status/FaultTimeline.h"

#include <QDateTime>

#include <algorithm>

namespace veltar {

namespace {

bool chinese(const QString &language) { return language == QLatin1String("Chinese"); }

} // namespace

BiText TimelineRowCaption(int row)
{
    if (row >= 0 && row < TimelineFaultRows)
        return LampCaption(QString::fromLatin1(FaultLamps[std::size_t(row)].image));
    if (row >= TimelineFaultRows && row < TimelineNoAnswerRow) {
        // A state row is red time: the printer reported the state's error
        // code, which is named here, with the state whose lamp turned red.
        const StateLampSpec &state = StateLamps[std::size_t(row - TimelineFaultRows)];
        const QString code = HexLabelText(std::uint8_t(state.redCode));
        return {QStringLiteral("Error state %1 (%2)").arg(code, QString::fromUtf8(state.english)),
                QStringLiteral("错误状态 %1（%2）").arg(code, QString::fromUtf8(state.chinese))};
    }
    // Reached for the no-answer row and also for a row number out of range.
    return {QStringLiteral("No answer"), QStringLiteral("无应答")};
}

QString TimelineTimeText(std::int64_t ms, std::int64_t startMs)
{
    // The conversion gives local time, so the date appears once local midnight has passed since
    // the start.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(ms);
    const bool sameDay = at.date() == QDateTime::fromMSecsSinceEpoch(startMs).date();
    return at.toString(sameDay ? QStringLiteral("hh:mm:ss") : QStringLiteral("MM-dd hh:mm:ss"));
}

FaultTimeline::FaultTimeline(std::size_t limit) : m_limit(std::max<std::size_t>(limit, 1)) {}

// May be called during a run: the open intervals are then discarded, not closed. The revision
// keeps counting up instead of restarting, so a reader that remembers the last value still notices
// the new record.
void FaultTimeline::Start(std::int64_t atMs)
{
    m_intervals.clear();
    m_openRows = 0;
    m_seenRows = 0;
    m_startMs = atMs;
    m_stopMs = -1;
    m_running = true;
    m_dropped = 0;
    m_droppedUntilMs = -1;
    ++m_revision;
}

void FaultTimeline::Stop(std::int64_t atMs)
{
    if (!m_running)
        return;
    closeAll(atMs);
    // Keeps the end of the time axis from falling before its start if the clock was set back.
    m_stopMs = std::max(atMs, m_startMs);
    m_running = false;
    ++m_revision;
}

void FaultTimeline::Reading(std::int64_t atMs, const StatusBytes &bytes)
{
    if (!m_running)
        return;
    close(TimelineNoAnswerRow, atMs);
    for (int row = 0; row < TimelineNoAnswerRow; ++row) {
        const bool red = row < TimelineFaultRows
                             ? FaultLampColour(bytes, FaultLamps[std::size_t(row)]) == LampColour::Red
                             : StateLampColour(bytes, StateLamps[std::size_t(row - TimelineFaultRows)])
                                   == LampColour::Red;
        if (red)
            open(row, atMs);
        else
            close(row, atMs);
    }
}

void FaultTimeline::NoAnswer(std::int64_t atMs)
{
    if (!m_running)
        return;
    // This includes the no-answer row, so two calls in a row give two adjoining intervals, not one
    // long one.
    closeAll(atMs);
    open(TimelineNoAnswerRow, atMs);
}

std::vector<int> FaultTimeline::Rows() const
{
    std::vector<int> rows;
    // Read from the seen bits, not the intervals, so a row stays listed after its last interval
    // was dropped.
    for (int row = 0; row < TimelineRowCount; ++row) {
        if (m_seenRows & (1u << row))
            rows.push_back(row);
    }
    return rows;
}

void FaultTimeline::open(int row, std::int64_t atMs)
{
    // One bit per row in a 32-bit mask, so TimelineRowCount must not exceed 32.
    const std::uint32_t bit = 1u << row;
    if (m_openRows & bit)
        return;
    m_openRows |= bit;
    m_seenRows |= bit;
    m_intervals.push_back({row, atMs, -1});
    ++m_revision;

    // Keep the bound: drop the oldest closed interval. At most one interval
    // per row is open, so one is found among the first TimelineRowCount + 1.
    if (m_intervals.size() > m_limit) {
        const auto oldest = std::find_if(m_intervals.begin(), m_intervals.end(),
                                         [](const FaultInterval &interval) { return !interval.open(); });
        // If all intervals are open, nothing is dropped and the size stays above the limit: with a
        // limit of 1, two rows red at once keep both.
        if (oldest != m_intervals.end()) {
            // Intervals are ordered by when they opened, not when they ended, so the maximum is
            // needed: after dropping 100 to 900 and then 200 to 300, the value must stay 900.
            m_droppedUntilMs = std::max(m_droppedUntilMs, oldest->toMs);
            ++m_dropped;
            m_intervals.erase(oldest);
        }
    }
}

void FaultTimeline::close(int row, std::int64_t atMs)
{
    const std::uint32_t bit = 1u << row;
    if (!(m_openRows & bit))
        return;
    m_openRows &= ~bit;
    // The search runs from the newest end; a row has at most one open interval, so the first match
    // is the right one.
    for (auto it = m_intervals.rbegin(); it != m_intervals.rend(); ++it) {
        if (it->row == row && it->open()) {
            it->toMs = std::max(atMs, it->fromMs); // a clock set back never makes an interval end before it began
            break;
        }
    }
    ++m_revision;
}

void FaultTimeline::closeAll(std::int64_t atMs)
{
    for (int row = 0; row < TimelineRowCount; ++row)
        close(row, atMs);
}

QStringList FaultTimeline::Describe(const QString &language, int maxLines) const
{
    const bool cn = chinese(language);
    QStringList lines;
    if (!Started()) {
        lines << (cn ? QStringLiteral("无故障记录") : QStringLiteral("No faults recorded"));
        return lines;
    }
    const auto time = [this](std::int64_t ms) { return TimelineTimeText(ms, m_startMs); };
    // An empty deque alone is not enough to report no faults, since dropped intervals were faults
    // too.
    if (m_intervals.empty() && m_dropped == 0) {
        lines << (cn ? QStringLiteral("自 %1 起无故障") : QStringLiteral("No faults since %1")).arg(time(m_startMs));
        return lines;
    }
    // arg fills the lowest-numbered marker first, so the count goes to %1 and the time to %2
    // although the Chinese text has them the other way round.
    if (m_dropped > 0)
        lines << (cn ? QStringLiteral("%2 之前的 %1 个区间未保留") : QStringLiteral("%1 intervals before %2 not kept"))
                     .arg(m_dropped)
                     .arg(time(m_droppedUntilMs));
    // A negative maxLines counts as 0. With 50 intervals and maxLines 40, notListed is 10 and the
    // loop below runs from index 10 to 49. The summary lines come on top of maxLines.
    const std::size_t shown = std::min(m_intervals.size(), std::size_t(std::max(maxLines, 0)));
    const std::size_t notListed = m_intervals.size() - shown;
    if (notListed > 0)
        lines << (cn ? QStringLiteral("另有 %1 个更早的区间未列出") : QStringLiteral("%1 earlier intervals not listed"))
                     .arg(notListed);
    for (std::size_t i = notListed; i < m_intervals.size(); ++i) {
        const FaultInterval &interval = m_intervals[i];
        const BiText caption = TimelineRowCaption(interval.row);
        QString span = time(interval.fromMs);
        // An interval that ended at the moment it began shows a single time instead of a span.
        if (interval.open())
            span += cn ? QStringLiteral("–现在") : QStringLiteral("–now");
        else if (interval.toMs != interval.fromMs)
            span += QStringLiteral("–") + time(interval.toMs);
        lines << (cn ? caption.cn : caption.en) + QLatin1Char(' ') + span;
    }
    return lines;
}

} // namespace veltar
