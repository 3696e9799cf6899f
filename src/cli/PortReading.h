#pragma once
// One reading of a printer for the exporter and the textfile writer: open the
// port, ask once for the four status bytes (and, when asked, the identity and
// the nine AD readings), close the port and release its locks at once, so
// that a technician's window or another veltar can use the printer between
// readings. A port that another program holds is "busy", not a failure.
//
// The link keeps one port configuration for the process; a PortTarget is a
// copy of it for one --port, put back before each reading. Readings run on
// one thread at a time.

#include "cli/FleetMetrics.h"
#include "link/PrinterLink.h"

#include <QCommandLineParser>
#include <QString>
#include <vector>

namespace veltar::cli {

struct PortTarget {
    QString name; // as given to --port
    int kind = PortNone;
    TComInfor com;
    TLPTInfor lpt;
    TUSBInfor usb;
    QString displayName;
    int model = 1;
};

class Session;

// A target for every --port of the parser, in order, with the common line
// options. False after a usage error (printed): a bad name, or a parallel
// port, which brings no replies.
bool TargetsFromOptions(Session &session, const QCommandLineParser &parser, std::vector<PortTarget> &targets);

// --ad, which sets ReadOptions::sensors in the exporter and the textfile writer.
inline const QString SensorsOption = QStringLiteral("ad");

struct ReadOptions {
    int replyTimeoutMs = 3000; // each reply
    bool sensors = false;      // also the AD converter's nine readings
    const Waker *cancel = nullptr;
};

// Reads one port into its metrics state (see ApplyReading): the status
// bytes, the identity when the state asks for it, the sensors when asked.
void ReadPort(const PortTarget &target, PortMetrics &state, const ReadOptions &options);

} // namespace veltar::cli
