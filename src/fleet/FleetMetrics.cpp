/*
 * Folds single status readings into one PortMetrics record per printer port and turns the
 * collected records into a page of metrics. ApplyReading changes a record, and its result tells
 * the caller whether to fetch the printer's identity as well. RenderMetrics only reads the
 * records; it goes metric by metric with the ports inside, because the text format wants the
 * samples of a family together under their HELP and TYPE lines. Optional fields get no sample
 * while they are empty, so a reader can tell "not known" from a real 0. Nothing here locks: the
 * records must not change while they are rendered.
 */
#include "fleet/FleetMetrics.h"

#include "diagnostics/ADValues.h"

namespace veltar::fleet {

namespace {

// Label values come from the printer (its name and version texts) and the
// command line: backslash, double quote and line feed are escaped as the
// format requires, so no reply can end a label or start a line of its own.
QByteArray escapeLabel(const QString &value)
{
    // Working on UTF-8 bytes is sound because the bytes of a multi-byte character are all 80 hex
    // or above and cannot match the three escaped characters. The reserved size is that of the
    // unescaped text; each escape adds one byte, so a"b grows from 3 bytes to 4.
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Locale-free number text ("0.012", "1765800000.5"): QByteArray::number
// never uses the process locale.
QByteArray number(double value) { return QByteArray::number(value, 'g', 15); }
QByteArray number(int value) { return QByteArray::number(value); }

// Builds the page in order: family() opens a metric and the sample() calls after it belong to that
// metric, so a sample needs a family before it. take() comes last, as it moves the text out.
class Writer {
public:
    void family(const char *name, const char *type, const char *help)
    {
        // Kept for the samples that follow, so they cannot disagree with the name in the HELP and
        // TYPE lines. The help text goes out unescaped and must hold no backslash or line feed.
        m_name = name;
        m_out += QByteArray("# HELP ") + name + ' ' + help + '\n';
        m_out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
    }
    // labels: pairs of name and (unescaped) value.
    void sample(const PortMetrics &port, std::initializer_list<std::pair<const char *, QString>> labels,
                const QByteArray &value)
    {
        // The port label comes first in every sample and keeps the series of different printers
        // apart, e.g. veltar_status_byte{port="COM1",byte="3"} 16.
        m_out += m_name + "{port=\"" + escapeLabel(port.port) + '"';
        for (const auto &[name, text] : labels)
            m_out += QByteArray(",") + name + "=\"" + escapeLabel(text) + '"';
        m_out += "} " + value + '\n';
    }
    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_name;
    QByteArray m_out;
};

} // namespace

// The numbers index the table directly, so the table, its bound of 6 and the enum must change
// together. 0 gives the empty text, for which RenderMetrics writes no sample; 4 gives
// "stale_lock", and a number outside 0 to 5 gives "other".
QString OpenFailureId(int portProblem)
{
    // The order of PortProblem: None, Missing, NoPermission, Busy, StaleLock, Other.
    static const char *const ids[] = {"", "missing", "permission", "busy", "stale_lock", "other"};
    return QString::fromLatin1(portProblem >= 0 && portProblem < 6 ? ids[portProblem] : "other");
}

bool ApplyReading(PortMetrics &state, ReadingOutcome outcome, const StatusBytes &bytes, double readSeconds,
                  double nowUnixSeconds)
{
    // The duration and the busy flag are taken for every outcome; the rest of the record moves
    // only when the port was free.
    state.readSeconds = readSeconds;
    state.busy = outcome == ReadingOutcome::Busy;
    if (state.busy)
        return false; // someone else's turn: nothing is known that was not known before
    // Has to be worked out before state.up is overwritten below. While the identity is still
    // empty, each answered reading asks for it again, so an identity that could not be read gets
    // another try. A busy spell between two answers does not ask for it, since up stays true.
    const bool cameBack = outcome == ReadingOutcome::Answered && (!state.up || !state.identity);
    state.attempted = true;
    state.up = outcome == ReadingOutcome::Answered;
    if (state.up) {
        state.bytes = bytes;
        state.consecutiveFailures = 0;
        state.lastSuccessUnixSeconds = nowUnixSeconds;
    } else {
        // The bytes and the time of the last success stay as they were, so after a failure the
        // page still shows the last known faults, next to veltar_up 0.
        ++state.consecutiveFailures;
    }
    return cameBack;
}

QByteArray RenderMetrics(const std::vector<PortMetrics> &ports)
{
    Writer w;
    w.family("veltar_up", "gauge",
             "Whether the printer answered the last status query that found its port free (1) or not (0).");
    // A port that has been busy since the start gets no sample: a 0 would claim that the printer
    // failed to answer.
    for (const PortMetrics &p : ports) {
        if (p.attempted)
            w.sample(p, {}, number(p.up ? 1 : 0));
    }
    w.family("veltar_port_busy", "gauge",
             "Whether another program held the printer's port at the last reading (1), which is then skipped.");
    for (const PortMetrics &p : ports)
        w.sample(p, {}, number(p.busy ? 1 : 0));
    w.family("veltar_fault", "gauge",
             "Whether the printer reported the fault (1) or not (0) in its last answered status reading.");
    for (const PortMetrics &p : ports) {
        if (!p.bytes)
            continue;
        // Each lamp gets a sample even when it is not red, so its series exists before the fault
        // first appears and drops back to 0 afterwards.
        for (const FaultLampSpec &f : FaultLamps)
            w.sample(p, {{"fault", QString::fromLatin1(f.id)}},
                     number(FaultLampColour(*p.bytes, f) == LampColour::Red ? 1 : 0));
    }
    w.family("veltar_state_code", "gauge",
             "Working state code of the last answered status reading (status byte 3 AND 1F hex).");
    for (const PortMetrics &p : ports) {
        if (p.bytes)
            w.sample(p, {}, number(StateCode(*p.bytes)));
    }
    w.family("veltar_state_error", "gauge",
             "Whether the working state of the last answered status reading is an error state (1), such as Auto Feed Error.");
    for (const PortMetrics &p : ports) {
        if (p.bytes)
            w.sample(p, {}, number(StateIsRed(*p.bytes) ? 1 : 0));
    }
    w.family("veltar_port_open_error", "gauge",
             "Why the printer's port could not be opened at the last reading: permission, missing, busy, stale_lock or other.");
    // The reason sits in the label and the value is always 1. Once openFailure is empty the series
    // disappears instead of going to 0.
    for (const PortMetrics &p : ports) {
        if (!p.openFailure.isEmpty())
            w.sample(p, {{"reason", p.openFailure}}, number(1));
    }
    w.family("veltar_status_byte", "gauge", "Raw value of status byte 1 to 4 of the last answered status reading.");
    for (const PortMetrics &p : ports) {
        if (!p.bytes)
            continue;
        // Labels count from 1 and the array from 0: index 2 is written as byte="3".
        for (int i = 0; i < 4; ++i)
            w.sample(p, {{"byte", QString::number(i + 1)}}, number(int((*p.bytes)[size_t(i)])));
    }
    w.family("veltar_scrape_duration_seconds", "gauge", "Time the last reading of the printer took.");
    for (const PortMetrics &p : ports)
        w.sample(p, {}, number(p.readSeconds));
    w.family("veltar_reading_age_seconds", "gauge",
             "Age of the reading served: a scrape within the minimum interval serves the last one.");
    for (const PortMetrics &p : ports)
        w.sample(p, {}, QByteArray::number(p.readingAgeSeconds, 'f', 3));
    w.family("veltar_consecutive_failures", "gauge",
             "Status readings in a row that the printer did not answer (a busy port does not count).");
    for (const PortMetrics &p : ports)
        w.sample(p, {}, number(p.consecutiveFailures));
    w.family("veltar_last_success_timestamp_seconds", "gauge",
             "Unix time of the last status reading the printer answered.");
    // Fixed notation with three decimals keeps the milliseconds and avoids an exponent:
    // 1765800000.5 becomes 1765800000.500.
    for (const PortMetrics &p : ports) {
        if (p.lastSuccessUnixSeconds)
            w.sample(p, {}, QByteArray::number(*p.lastSuccessUnixSeconds, 'f', 3));
    }
    w.family("veltar_printer_info", "gauge", "Model, firmware version and name of the printer; always 1.");
    // The facts are labels, so new firmware or a new name starts a new series. ApplyReading does
    // not clear the identity when a reading fails.
    for (const PortMetrics &p : ports) {
        if (p.identity)
            w.sample(p, {{"model", p.identity->model}, {"firmware", p.identity->firmware}, {"name", p.identity->name}},
                     number(1));
    }
    // This family's header is written only if at least one port has sensor values; the other
    // families print theirs even without samples.
    bool anySensors = false;
    for (const PortMetrics &p : ports)
        anySensors = anySensors || p.sensors.has_value();
    if (anySensors) {
        w.family("veltar_sensor_volts", "gauge", "Voltage of each sensor at the printer's AD converter.");
        for (const PortMetrics &p : ports) {
            if (!p.sensors)
                continue;
            // One index serves both the sensor table and the readings, so their orders must match
            // and ADSensors may not have more than the nine entries of the readings array.
            for (size_t i = 0; i < ADSensors.size(); ++i)
                w.sample(p, {{"sensor", QString::fromLatin1(ADSensors[i].id)}},
                         QByteArray::number(ADVoltage((*p.sensors)[i]), 'f', 3));
        }
    }
    return w.take();
}

} // namespace veltar::fleet
