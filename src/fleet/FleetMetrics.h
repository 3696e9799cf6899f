#pragma once
// What the exporter and the textfile writer know about each printer port, and
// that knowledge in the Prometheus text exposition format (version 0.0.4).
// Plain data and functions: no port, no clock, so tests feed readings in.
//
// A port held by another program is not a failure: the last answered values
// stay (with veltar_last_success_timestamp_seconds saying how old they are),
// veltar_port_busy is 1, veltar_up keeps its last value, and the
// consecutive-failure count does not move.

#include "status/StatusDecoding.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace veltar::fleet {

// Identity read once when the printer first answers and again whenever it
// answers after a failure (it may have been swapped or flashed meanwhile).
struct PrinterIdentityLabels {
    QString model;    // "KRX-410", "KRX-415"
    QString firmware; // the printer's version text
    QString name;     // the printer's name text
};

enum class ReadingOutcome { Answered, NoReply, Busy };

struct PortMetrics {
    QString port; // as given to --port: "COM1", "usb:0", "/dev/ttyUSB0"
    // Last status reading the printer answered; none before the first.
    std::optional<StatusBytes> bytes;
    bool attempted = false; // a reading other than "busy" has been made
    bool up = false;        // the last reading that was not busy was answered
    bool busy = false;      // the port was held by another program at the last reading
    double readSeconds = 0; // time the last reading took, busy or not
    int consecutiveFailures = 0;
    std::optional<double> lastSuccessUnixSeconds;
    std::optional<PrinterIdentityLabels> identity;
    // Nine sensor readings of the AD converter (with --ad), raw 0..255; none
    // while the printer does not answer (old voltages would pass for current).
    std::optional<std::array<std::uint8_t, 9>> sensors;
    // Why the port could not be opened at the last reading ("permission",
    // "missing", "busy", "stale_lock", "other"); empty when it opened.
    QString openFailure;
    // Seconds since the reading these values come from (a scrape within the
    // exporter's minimum interval serves the last reading).
    double readingAgeSeconds = 0;
};

// The stable identifier of a port that could not be opened for
// PortMetrics::openFailure, from the diagnosis' problem (ports/PortDiagnosis.h).
QString OpenFailureId(int portProblem);

// Takes one reading into the port's state. `bytes` counts only when Answered.
// Returns true when the identity should be read now (first answer, or the
// first answer after a failure).
bool ApplyReading(PortMetrics &state, ReadingOutcome outcome, const StatusBytes &bytes, double readSeconds,
                  double nowUnixSeconds);

// Every metric of every port in the text format; numbers are written in the C
// locale whatever the process locale is.
QByteArray RenderMetrics(const std::vector<PortMetrics> &ports);

} // namespace veltar::fleet
