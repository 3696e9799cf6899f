#pragma once
// One reading of a printer for the exporter and the textfile writer: open the
// port, ask once for the four status bytes (then for the identity when the
// printer answers for the first time or again after a failure, and for the
// nine AD readings when ReadOptions::sensors says so), close the port and
// release its locks at once, so that a technician's window or another veltar
// can use the printer between readings. A port that another program holds is
// "busy", not a failure. The cancel ends a serial reading's waits at once; a
// USB call under way ends within its time-outs.
//
// The link keeps one port configuration for the process; a PortTarget is a
// copy of it for one --port, put back before each reading. Readings run on
// one thread at a time.

#include "fleet/FleetMetrics.h"
#include "link/PrinterLink.h"

#include <QString>
#include <vector>

namespace veltar::fleet {

struct PortTarget {
    QString name; // as given to --port
    int kind = PortNone;
    TComInfor com;
    TLPTInfor lpt;
    TUSBInfor usb;
    QString displayName;
    int model = 1;
};

// The link's current port configuration as a target named `name`.
PortTarget CurrentTarget(const QString &name);

struct ReadOptions {
    int replyTimeoutMs = 3000; // each reply
    bool sensors = false;      // also the AD converter's nine readings
    const Waker *cancel = nullptr;
};

// Reads one port into its metrics state (see ApplyReading): the status
// bytes, the identity when the state asks for it, the sensors when asked.
// A port that does not open gets its reason (PortMetrics::openFailure),
// written once to standard error (the journal) until it opens or the reason
// changes. A reading cut short by the cancel changes nothing: it says nothing
// about the printer. Returns false then.
bool ReadPort(const PortTarget &target, PortMetrics &state, const ReadOptions &options);

} // namespace veltar::fleet
