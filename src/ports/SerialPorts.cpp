/*
 * Scans the device directory for serial ports, then ties them to COM names through the port map.
 * FindSerialDevices leaves comName empty; AssignComNames fills it afterwards and may write new
 * mappings. Devices are matched by canonical path, so a by-id link and the ttyUSB node it points
 * at count as one device.
 */
#include "ports/SerialPorts.h"

#include "link/PortMap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace veltar {

QString CanonicalDevicePath(const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

namespace {

// An on-board port node exists for every possible UART; only those whose
// type is not 0 (unknown) have hardware behind them.
bool hasUart(const SystemRoots &roots, const QString &ttyName)
{
    QFile type(roots.sys + QStringLiteral("/class/tty/") + ttyName + QStringLiteral("/type"));
    // A type file that cannot be opened counts as no UART, and so does text that is not a number,
    // since toInt then gives 0.
    if (!type.open(QIODevice::ReadOnly))
        return false;
    return type.readAll().trimmed().toInt() != 0;
}

// Numeric order: ttyUSB2 before ttyUSB10.
bool byNumber(const QString &a, const QString &b)
{
    static const QRegularExpression split(QStringLiteral("^(\\D*)(\\d*)$"));
    const auto ma = split.match(a), mb = split.match(b);
    // The text before the digits decides first, so ttyACM adapters come before ttyUSB ones.
    if (ma.captured(1) != mb.captured(1))
        return ma.captured(1) < mb.captured(1);
    return ma.captured(2).toLongLong() < mb.captured(2).toLongLong();
}

} // namespace

std::vector<SerialDevice> FindSerialDevices(const SystemRoots &roots)
{
    const QDir dev(roots.dev);
    // QDir::System is needed because device nodes are not regular files and would be left out of
    // the listing without it.
    QStringList uarts = dev.entryList({QStringLiteral("ttyS*")}, QDir::AllEntries | QDir::System);
    QStringList adapters = dev.entryList({QStringLiteral("ttyUSB*"), QStringLiteral("ttyACM*")},
                                         QDir::AllEntries | QDir::System);
    std::sort(uarts.begin(), uarts.end(), byNumber);
    std::sort(adapters.begin(), adapters.end(), byNumber);

    // Stable names by the device they point at.
    QHash<QString, QString> stable;
    const QDir byId(roots.dev + QStringLiteral("/serial/by-id"));
    for (const QString &link : byId.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        stable.insert(CanonicalDevicePath(byId.filePath(link)), byId.filePath(link));

    std::vector<SerialDevice> found;
    for (const QString &name : uarts) {
        if (hasUart(roots, name))
            found.push_back({dev.filePath(name), {}, {}});
    }
    for (const QString &name : adapters) {
        const QString path = dev.filePath(name);
        found.push_back({path, stable.value(CanonicalDevicePath(path)), {}});
    }
    return found;
}

void AssignComNames(std::vector<SerialDevice> &devices, const SystemRoots &roots)
{
    struct Slot {
        QString name;
        QString target; // canonical device it maps to
        bool free;
    };
    std::vector<Slot> names;
    for (int n = 1; n <= 8; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        const PortMapping m = MapPort(name);
        bool free = false;
        // Only a name still on its default can be free; one mapped otherwise stays reserved even
        // while its device is unplugged.
        if (m.source == PortSource::Default) {
            const QString tty = QStringLiteral("ttyS%1").arg(n - 1);
            free = !QFileInfo::exists(roots.dev + QLatin1Char('/') + tty) || !hasUart(roots, tty);
        }
        // The map's default points at the real /dev; the fixture's device of the same name stands for it.
        QString target = m.path;
        // mid(4) cuts the leading "/dev": with the root /tmp/dev, /dev/ttyS0 becomes
        // /tmp/dev/ttyS0.
        if (m.source == PortSource::Default && roots.dev != QLatin1String("/dev"))
            target = roots.dev + target.mid(4);
        names.push_back({name, CanonicalDevicePath(target), free});
    }

    // Existing mappings are matched for all devices before a free name is handed out, so an
    // adapter already mapped gets no second one. If several names reach one device, the lowest COM
    // number wins.
    for (SerialDevice &d : devices) {
        const QString target = CanonicalDevicePath(d.path);
        for (const Slot &s : names) {
            if (s.target == target) {
                d.comName = s.name;
                break;
            }
        }
    }
    for (SerialDevice &d : devices) {
        if (!d.comName.isEmpty() || QFileInfo(d.path).fileName().startsWith(QLatin1String("ttyS")))
            continue;
        for (Slot &s : names) {
            if (!s.free)
                continue;
            if (!WritePortMapping(s.name, StableName(d)))
                return; // the file cannot be written: leave the adapters unmapped
            // Taken from here on, so the next adapter moves to the next free name; when none is
            // left, its comName stays empty.
            s.free = false;
            s.target = CanonicalDevicePath(d.path);
            d.comName = s.name;
            break;
        }
    }
}

} // namespace veltar
