#include "cli/PortTargets.h"

#include "cli/Command.h"
#include "cli/Session.h"
#include "link/PortMap.h"

#include <QFileInfo>

namespace veltar::cli {

namespace {

// What a target reads: its kind and device (the canonical path of a serial
// or parallel port, so that COM1 and /dev/ttyS0 or a by-id link meet; the
// number of a USB device).
QString deviceKey(const fleet::PortTarget &t)
{
    if (t.kind == PortUsb)
        return QStringLiteral("usb:%1").arg(t.usb.DeviceIndex);
    const QString path = DevicePathFor(t.name);
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return QString::number(t.kind) + QLatin1Char(':') + (canonical.isEmpty() ? path : canonical);
}

} // namespace

bool TargetsFromOptions(const QString &command, Session &session, const QCommandLineParser &parser,
                        std::vector<fleet::PortTarget> &targets)
{
    QStringList given, keys;
    for (const QString &name : parser.values(QStringLiteral("port"))) {
        if (!session.selectPort(name, parser) || session.refuseLpt() != ExitDone)
            return false;
        fleet::PortTarget target = fleet::CurrentTarget(session.portName());
        // The same printer twice would be read twice per scrape and give
        // every series twice, which Prometheus and node_exporter reject.
        const QString key = deviceKey(target);
        if (const qsizetype first = keys.indexOf(key); first >= 0) {
            UsageError(command, QStringLiteral("--port %1 and --port %2 name the same printer").arg(given[first], name),
                       session.json());
            return false;
        }
        given << name;
        keys << key;
        targets.push_back(std::move(target));
    }
    return true;
}

} // namespace veltar::cli
