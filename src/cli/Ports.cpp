// veltar ports: the serial, parallel and USB printer ports of this machine,
// with their COM/LPT name, stable name and whether this user can use them.

#include "cli/Commands.h"
#include "cli/Session.h"
#include "ports/PortDiagnosis.h"
#include "ports/SerialPorts.h"
#include "usb/QxUsbInt.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace veltar::cli {

namespace {

// One row of the listing. The three finders below fill it and execute() turns it into a text line
// and a JSON object.
struct Entry {
    QString name;   // COM3, LPT1, usb:0, or empty for a port without a name
    QString kind;   // serial, parallel, usb
    QString device; // what the name maps to
    QString stable; // stable name, when it differs from the device
    PortFacts facts;
};

// GivenPath has no key and falls through to the null string. Without a default label, the compiler
// can warn when a new PortSource is not handled.
QString sourceText(PortSource source)
{
    switch (source) {
    case PortSource::Default: return QStringLiteral("default");
    case PortSource::IniFile: return QStringLiteral("printer_ini");
    case PortSource::Environment: return QStringLiteral("environment");
    case PortSource::GivenPath: break;
    }
    return {};
}

// Fixed keys for scripts, whatever the language; the translated wording goes into state_text. A
// problem without a key of its own becomes "error".
QString stateKey(PortProblem problem)
{
    switch (problem) {
    case PortProblem::None: return QStringLiteral("ready");
    case PortProblem::Missing: return QStringLiteral("missing");
    case PortProblem::NoPermission: return QStringLiteral("permission");
    case PortProblem::Busy: return QStringLiteral("busy");
    case PortProblem::StaleLock: return QStringLiteral("stale_lock");
    case PortProblem::Other: break;
    }
    return QStringLiteral("error");
}

// Lists the devices found first, then the COM names that were mapped by hand to something else.
std::vector<Entry> serialEntries()
{
    std::vector<SerialDevice> devices = FindSerialDevices();
    // Must run before the loop, which reads the comName it assigns.
    AssignComNames(devices);
    std::vector<Entry> entries;
    QStringList seen;
    for (const SerialDevice &d : devices) {
        const QString name = d.comName;
        // A device that got no COM name is examined by its path instead, and its empty name later
        // shows as "-" or JSON null.
        Entry e{name, QStringLiteral("serial"), d.path, d.stableName,
                GatherPortFacts(name.isEmpty() ? d.path : name, PortCom)};
        entries.push_back(e);
        // Canonical paths are kept so that a link and the device it points to compare equal in the
        // second loop.
        seen << CanonicalDevicePath(d.path);
    }
    // COM names mapped by hand (Printer.ini, environment) to something not found above.
    for (int n = 1; n <= 8; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        const PortMapping m = MapPort(name);
        // Skips names that have only their default mapping and names whose device is already
        // listed. A name mapped by hand to a device that is absent stays in, so the user sees what
        // is wrong with it.
        if (m.source == PortSource::Default || seen.contains(CanonicalDevicePath(m.path)))
            continue;
        entries.push_back({name, QStringLiteral("serial"), m.path, {}, GatherPortFacts(name, PortCom)});
    }
    return entries;
}

std::vector<Entry> parallelEntries()
{
    std::vector<Entry> entries;
    for (int n = 1; n <= 4; ++n) {
        const QString name = QStringLiteral("LPT%1").arg(n);
        const PortMapping m = MapPort(name);
        // The same idea for LPT1 to LPT4: a default path that does not exist is left out, but a
        // name mapped by hand is listed even when its path is missing.
        if (m.source == PortSource::Default && !QFileInfo::exists(m.path))
            continue;
        entries.push_back({name, QStringLiteral("parallel"), m.path, {}, GatherPortFacts(name, PortLpt)});
    }
    return entries;
}

// Probes the numbers 0 to 7 by opening each device, as there is no list to ask here.
std::vector<Entry> usbEntries()
{
    std::vector<Entry> entries;
    for (int n = 0; n <= 7; ++n) {
        const QString name = QStringLiteral("usb:%1").arg(n);
        const int handle = OpenDeviceX(n);
        PortFacts facts;
        if (handle != -1) {
            // Closed at once, so that the listing does not keep the printer from others. The open
            // itself proved the port usable, so only name and kind are filled in.
            CloseDevice(handle);
            facts.portName = name;
            facts.kind = PortUsb;
        } else {
            facts = GatherPortFacts(name, PortUsb);
            // Nothing at this number, so no row. The loop goes on instead of stopping, because
            // usb:2 can exist without usb:1. Any other problem, such as a busy device, is listed
            // with its cause.
            if (facts.problem == PortProblem::Missing)
                continue;
        }
        entries.push_back({name, QStringLiteral("usb"), QStringLiteral("QXUSB-%1").arg(n), {}, facts});
    }
    return entries;
}

class Ports final : public Command {
public:
    Ports()
    {
        name = QStringLiteral("ports");
        description = QStringLiteral("List the printer ports found, with their names and whether they can be used");
        details = QStringLiteral(
            "Serial ports are on-board ports with a UART and USB serial adapters (ttyUSB,\n"
            "ttyACM), shown by their stable /dev/serial/by-id/ name. An adapter that no COM\n"
            "name points at yet gets the first free COM name, recorded in Printer.ini [Ports].\n"
            "A port that cannot be used is listed with the cause and the fix.");
        // The command looks at all ports, so it takes none of the common options and does not
        // require a port to be chosen.
        common = 0;
        needsPort = false;
    }

protected:
    int execute(Session &session, const QCommandLineParser &) override
    {
        std::vector<Entry> all = serialEntries();
        // Both functions have the same signature, so one loop appends them. The output order is
        // serial, parallel, USB.
        for (auto *more : {&parallelEntries, &usbEntries}) {
            std::vector<Entry> entries = (*more)();
            all.insert(all.end(), entries.begin(), entries.end());
        }
        QStringList lines;
        QJsonArray ports;
        for (const Entry &e : all) {
            const BiText state = PortStateText(e.facts);
            const BiText cause = DiagnosisText(e.facts);
            // Absent values become JSON null instead of empty strings. mapped_by is null for USB,
            // which has no name mapping, and for a port without a name.
            QJsonObject o{{QStringLiteral("name"), e.name.isEmpty() ? QJsonValue() : QJsonValue(e.name)},
                          {QStringLiteral("kind"), e.kind},
                          {QStringLiteral("device"), e.device},
                          {QStringLiteral("stable_name"), e.stable.isEmpty() ? QJsonValue() : QJsonValue(e.stable)},
                          {QStringLiteral("mapped_by"), e.kind == QLatin1String("usb") || e.name.isEmpty()
                                                            ? QJsonValue()
                                                            : QJsonValue(sourceText(e.facts.mapping.source))},
                          {QStringLiteral("state"), stateKey(e.facts.problem)},
                          {QStringLiteral("state_text"), session.text(state)},
                          {QStringLiteral("cause"),
                           session.text(cause).isEmpty() ? QJsonValue() : QJsonValue(session.text(cause))}};
            ports.append(o);
            // A stable name comes first with the device behind it, as in "NAME (/dev/ttyUSB0)";
            // otherwise the device stands alone.
            QString device = e.stable.isEmpty() ? e.device : e.stable + QStringLiteral(" (") + e.device + ')';
            // The three values go into one arg() call, which replaces all markers in a single
            // pass, so a percent sign in a device name is not taken for a marker.
            lines << QStringLiteral("%1 %2 %3")
                         .arg((e.name.isEmpty() ? QStringLiteral("-") : e.name).leftJustified(6),
                              device.leftJustified(40), session.text(state));
            // The seven spaces are the name column of 6 plus the separator, so the cause starts
            // under the device.
            if (!session.text(cause).isEmpty())
                lines << QStringLiteral("       ") + session.text(cause);
        }
        // Each entry adds at least one line, so no lines means no ports. The JSON then holds an
        // empty array, and the exit code is still ExitDone.
        if (lines.isEmpty())
            lines << session.text({QStringLiteral("No printer port found."), QStringLiteral("未找到打印机端口。")});
        session.result({{QStringLiteral("ports"), ports}}, lines);
        return ExitDone;
    }
};

} // namespace

std::unique_ptr<Command> MakePorts() { return std::make_unique<Ports>(); }

} // namespace veltar::cli
