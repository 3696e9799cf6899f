/*
 * Works out why a printer port cannot be used and words the answer in English and Chinese.
 * CurrentPortFacts picks the configured port and passes it, for COM and LPT together with the last
 * open failure, to GatherPortFacts. That turns the failure's errno, or fresh checks when there is
 * none, into a PortProblem and the details that belong to it; USB ports take their own path
 * through usbFacts, which reads sysfs. DiagnosisText and PortStateText then put the gathered facts
 * into words, so a detail missing there has to be filled in during the gathering.
 */
#include "ports/PortDiagnosis.h"

#include "link/PortLock.h"
#include "ports/SerialPorts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace veltar {

namespace {

// Falls back to the numeric effective id, such as "1000", when the password database has no entry,
// so that the permission texts still have a user to name.
QString userName()
{
    if (const passwd *pw = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(pw->pw_name);
    return QString::number(::geteuid());
}

// Whether the user's account lists the group (it may not be in this session yet).
bool accountHasGroup(gid_t gid)
{
    // Asks the account database, not the groups of the running process. That difference is what
    // lets permissionText tell "not a member" from "member, but logged in before that".
    const passwd *pw = ::getpwuid(::geteuid());
    if (!pw)
        return false;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // When 64 entries are too few the call fails and puts the number needed into count, so the
    // second try has the right size.
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    // count is now the number of groups filled in. With 5 groups the other 59 entries are still 0
    // and would match the root group if they were not cut off.
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// Sets the problem and the user before the stat, so they stand even if it fails. The group then
// stays unset, as it does for a group id without a name, and permissionText falls back to asking
// for the administrator.
void fillPermission(PortFacts &facts, const QString &path)
{
    facts.problem = PortProblem::NoPermission;
    facts.user = userName();
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    if (const group *gr = ::getgrgid(st.st_gid))
        facts.group = QString::fromLocal8Bit(gr->gr_name);
    facts.userInGroup = accountHasGroup(st.st_gid);
}

// Looks for the holder from the cheapest source to the dearest: the pid already known, the lock,
// then a scan of all processes. 0 means unknown throughout. FindHolder skips this process, so this
// program can turn up as the holder only through the first two.
void fillBusy(PortFacts &facts, const QString &path, qint64 knownHolder)
{
    facts.problem = PortProblem::Busy;
    qint64 pid = knownHolder;
    if (pid == 0) {
        const portlock::LockState lock = portlock::Inspect(CanonicalDevicePath(path));
        if (lock.kind == portlock::LockState::Held)
            pid = lock.pid;
    }
    if (pid == 0)
        pid = FindHolder(path);
    facts.holderPid = pid;
    facts.holderName = ProcessName(pid);
}

// ---- USB ---------------------------------------------------------------------

struct UsbPrinter {
    int bus = 0;
    std::vector<int> ports;
    int interfaceNumber = 0;
    QString deviceDir; // /sys/bus/usb/devices/1-1.2
    QString interfaceDir;
};

// The attribute files end in a newline, so "07\n" has to be trimmed before it is compared. An
// unreadable file gives an empty string, which toInt turns into 0.
QString readSys(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
}

// Printer-class interfaces in the order the USB library numbers them: bus,
// port path, interface number.
std::vector<UsbPrinter> usbPrinters()
{
    // Matches interface entries only: "1-1.2:1.0" gives bus 1, port path 1.2 and interface 0,
    // while the device "1-1.2" and the root hub "usb1" have no colon part and are passed over.
    static const QRegularExpression name(QStringLiteral("^(\\d+)-([\\d.]+):\\d+\\.(\\d+)$"));
    const QString root = QStringLiteral("/sys/bus/usb/devices");
    std::vector<UsbPrinter> found;
    for (const QString &entry : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QRegularExpressionMatch m = name.match(entry);
        if (!m.hasMatch() || readSys(root + '/' + entry + QStringLiteral("/bInterfaceClass")) != QLatin1String("07"))
            continue;
        UsbPrinter p;
        p.bus = m.captured(1).toInt();
        for (const QString &port : m.captured(2).split(QLatin1Char('.')))
            p.ports.push_back(port.toInt());
        p.interfaceNumber = m.captured(3).toInt();
        p.interfaceDir = root + '/' + entry;
        p.deviceDir = root + '/' + entry.section(QLatin1Char(':'), 0, 0);
        found.push_back(p);
    }
    // Port paths are compared number by number, so 1-1.2 comes before 1-1.10, which a comparison
    // of the names would turn round. The position in this order is the printer's number in
    // "usb:N", so it must stay the library's order.
    std::sort(found.begin(), found.end(), [](const UsbPrinter &a, const UsbPrinter &b) {
        return std::tie(a.bus, a.ports, a.interfaceNumber) < std::tie(b.bus, b.ports, b.interfaceNumber);
    });
    return found;
}

// Fills in the facts in a fixed order: a virtual printer, presence, access rights, a process
// holding the node, a kernel driver. The first obstacle met decides the problem. Nothing is opened
// on the device; everything comes from sysfs, /proc and access.
PortFacts usbFacts(const QString &portName)
{
    PortFacts facts;
    facts.portName = portName;
    facts.kind = PortUsb;
    // "usb:2" gives 2, and "usb:-1", the name built for an unset DeviceIndex, gives -1, which the
    // range test below reports as missing. Text that is no number gives 0, the first printer.
    const int index = portName.section(QLatin1Char(':'), 1).toInt();

    const QString virtualDir = qEnvironmentVariable("VELTAR_VIRTUAL_USB");
    if (!virtualDir.isEmpty()) {
        const QString socket = QDir(virtualDir).filePath(QStringLiteral("usb%1").arg(index));
        facts.mapping = {socket, PortSource::Environment, QStringLiteral("VELTAR_VIRTUAL_USB")};
        // Real devices are not looked at once the variable is set. Only the existence of the
        // socket is tested, without connecting, and a socket that is there gives Busy rather than
        // None.
        facts.problem = QFileInfo::exists(socket) ? PortProblem::Busy : PortProblem::Missing;
        return facts;
    }

    const std::vector<UsbPrinter> printers = usbPrinters();
    facts.usbCount = static_cast<int>(printers.size());
    if (index < 0 || index >= facts.usbCount) {
        facts.problem = PortProblem::Missing;
        return facts;
    }
    const UsbPrinter &p = printers[static_cast<size_t>(index)];
    // Bus 1 and device 7 give /dev/bus/usb/001/007. The device number has to be read from sysfs
    // because the entry's name holds the port path, not that number.
    const QString node = QStringLiteral("/dev/bus/usb/%1/%2")
                             .arg(readSys(p.deviceDir + QStringLiteral("/busnum")).toInt(), 3, 10, QLatin1Char('0'))
                             .arg(readSys(p.deviceDir + QStringLiteral("/devnum")).toInt(), 3, 10, QLatin1Char('0'));
    facts.mapping = {node, PortSource::Default, {}};
    facts.usbId = readSys(p.deviceDir + QStringLiteral("/idVendor")) + QLatin1Char(':')
        + readSys(p.deviceDir + QStringLiteral("/idProduct"));
    // The link's last path component is the driver's name. usbfs stands for a claim made by a
    // user-space program, so it is not recorded as a kernel driver; the scan for a holder covers
    // that case.
    const QString driver = QFileInfo(QFile::symLinkTarget(p.interfaceDir + QStringLiteral("/driver"))).fileName();
    if (!driver.isEmpty() && driver != QLatin1String("usbfs"))
        facts.usbDriver = driver;

    if (::access(QFile::encodeName(node).constData(), R_OK | W_OK) != 0) {
        fillPermission(facts, node);
        return facts;
    }
    // A process that has the node open goes before a bound kernel driver, since closing a program
    // is the simpler remedy. With a driver alone no pid is set, and busyText then advises
    // unloading the module.
    if (const qint64 pid = FindHolder(node)) {
        facts.problem = PortProblem::Busy;
        facts.holderPid = pid;
        facts.holderName = ProcessName(pid);
    } else if (!facts.usbDriver.isEmpty()) {
        facts.problem = PortProblem::Busy;
    }
    return facts;
}

// ---- texts -----------------------------------------------------------------

QString whereFrom(const PortFacts &f, bool chinese)
{
    const QString name = f.portName;
    switch (f.mapping.source) {
    case PortSource::Default:
        return chinese ? QStringLiteral("%1 默认对应此设备；请连接设备，或在 %2 的 [Ports] 节中为 %1 指定设备（例如 %1=/dev/serial/by-id/…）。")
                             .arg(name, PortMapIniFile())
                       : QStringLiteral("%1 stands for it by default; connect the device, or map %1 to the right "
                                        "one in the [Ports] section of %2 (for example %1=/dev/serial/by-id/...).")
                             .arg(name, PortMapIniFile());
    case PortSource::IniFile:
        return chinese ? QStringLiteral("%1 在 %2 的 [Ports] 节中对应此设备；请改正该行或连接设备。").arg(name, f.mapping.origin)
                       : QStringLiteral("%1 is mapped to it in the [Ports] section of %2; correct that line or "
                                        "connect the device.")
                             .arg(name, f.mapping.origin);
    case PortSource::Environment:
        return chinese ? QStringLiteral("%1 由环境变量 %2 指向此设备。").arg(name, f.mapping.origin)
                       : QStringLiteral("%1 is mapped to it by the environment variable %2.").arg(name, f.mapping.origin);
    case PortSource::GivenPath:
        break;
    }
    return chinese ? QStringLiteral("请检查路径。") : QStringLiteral("Check the path.");
}

// The test for this program's own pid comes first, because the general text would tell the user to
// close the very program showing it. A holder whose name could not be read appears as "? (PID
// 4711)", and an unknown pid (0) as "another program".
QString holderText(const PortFacts &f, bool chinese)
{
    if (f.holderPid == ::getpid())
        return chinese ? QStringLiteral("本程序仍占用它。") : QStringLiteral("this program still holds it.");
    if (f.holderPid > 0) {
        const QString who = (f.holderName.isEmpty() ? QStringLiteral("?") : f.holderName)
            + QStringLiteral(" (PID %1)").arg(f.holderPid);
        return chinese ? QStringLiteral("%1 正在使用它。请关闭该程序后重试。").arg(who)
                       : QStringLiteral("%1 holds it. Close that program and try again.").arg(who);
    }
    return chinese ? QStringLiteral("另一个程序正在使用它。") : QStringLiteral("another program holds it.");
}

QString missingText(const PortFacts &f, bool chinese)
{
    if (f.kind == PortUsb) {
        if (f.mapping.source == PortSource::Environment)
            return chinese ? QStringLiteral("%1 处没有虚拟 USB 打印机。").arg(f.mapping.path)
                           : QStringLiteral("No virtual USB printer serves %1.").arg(f.mapping.path);
        // The lower bound of 0 keeps a negative count, meaning no search was made, from showing in
        // the text.
        return chinese ? QStringLiteral("未连接编号为 %1 的 USB 打印机（找到 %2 台）。请检查电缆和电源。")
                             .arg(f.portName.section(QLatin1Char(':'), 1)).arg(std::max(0, f.usbCount))
                       : QStringLiteral("No USB printer number %1 is connected (%2 found). Check the cable and "
                                        "the power.")
                             .arg(f.portName.section(QLatin1Char(':'), 1)).arg(std::max(0, f.usbCount));
    }
    // No path at all means that neither the mapping nor the failure gave a device for this name,
    // so the name itself is reported.
    if (f.mapping.path.isEmpty())
        return chinese ? QStringLiteral("%1 不是端口名称。").arg(f.portName)
                       : QStringLiteral("%1 is not a port name.").arg(f.portName);
    // The English sentence ends in a space and the Chinese one does not, because whereFrom's
    // sentence follows directly.
    return (chinese ? QStringLiteral("设备 %1 不存在。").arg(f.mapping.path)
                    : QStringLiteral("The device %1 does not exist. ").arg(f.mapping.path))
        + whereFrom(f, chinese);
}

QString permissionText(const PortFacts &f, bool chinese)
{
    const QString path = f.mapping.path;
    if (f.kind == PortUsb)
        return chinese ? QStringLiteral("无权访问 USB 打印机 %1（%2）。解决：安装 udev 规则 70-veltar-usb-printer.rules，"
                                        "它让在本机登录的用户访问 USB 打印机。Debian 软件包会安装它；否则执行 sudo cp "
                                        "packaging/udev/70-veltar-usb-printer.rules /etc/udev/rules.d/ 和 sudo udevadm "
                                        "control --reload-rules && sudo udevadm trigger，然后重新插拔打印机。")
                             .arg(f.usbId, path)
                       : QStringLiteral("Permission denied on the USB printer %1 (%2). Fix: install the udev rule "
                                        "70-veltar-usb-printer.rules, which gives the user logged in at this machine "
                                        "access to USB printers. The Debian package installs it; otherwise run sudo cp "
                                        "packaging/udev/70-veltar-usb-printer.rules /etc/udev/rules.d/ and sudo udevadm "
                                        "control --reload-rules && sudo udevadm trigger, then plug the printer in again.")
                             .arg(f.usbId, path);
    // Joining a group is advised only when the group is known and is not root; membership in root
    // would give far more than this one port.
    if (f.group.isEmpty() || f.group == QLatin1String("root"))
        return chinese ? QStringLiteral("无权访问 %1。请管理员为用户 %2 开放读写权限。").arg(path, f.user)
                       : QStringLiteral("Permission denied on %1. Ask the administrator for read and write access "
                                        "for the user %2.")
                             .arg(path, f.user);
    // The database lists the user as a member and yet access was refused, so the session still
    // runs with its older set of groups.
    if (f.userInGroup)
        return chinese ? QStringLiteral("无权访问 %1：用户 %2 已加入组 %3，但当前会话在此之前登录。请注销后重新登录。")
                             .arg(path, f.user, f.group)
                       : QStringLiteral("Permission denied on %1: the user %2 was added to the group %3, but this "
                                        "session began before that. Log out and in again.")
                             .arg(path, f.user, f.group);
    return chinese ? QStringLiteral("无权访问 %1：它属于组 %2，用户 %3 不在该组中。解决：sudo usermod -aG %2 %3，然后注销并重新登录。")
                         .arg(path, f.group, f.user)
                   : QStringLiteral("Permission denied on %1: it belongs to the group %2, and the user %3 is not a "
                                    "member. Fix: sudo usermod -aG %2 %3, then log out and in again.")
                         .arg(path, f.group, f.user);
}

QString busyText(const PortFacts &f, bool chinese)
{
    // Only when no process was found: a known holder is named through holderText even if a kernel
    // driver is bound as well.
    if (f.kind == PortUsb && f.holderPid == 0 && !f.usbDriver.isEmpty())
        return chinese ? QStringLiteral("USB 打印机 %1 的接口被内核驱动 %2 占用，且无法释放。解决：sudo modprobe -r %2。")
                             .arg(f.usbId, f.usbDriver)
                       : QStringLiteral("The interface of the USB printer %1 is claimed by the kernel driver %2, "
                                        "which could not be detached. Fix: sudo modprobe -r %2.")
                             .arg(f.usbId, f.usbDriver);
    if (f.kind == PortUsb)
        return chinese ? QStringLiteral("USB 打印机的接口被占用：") + holderText(f, true)
                       : QStringLiteral("The interface of the USB printer is claimed: ") + holderText(f, false);
    return chinese ? QStringLiteral("%1 忙：").arg(f.mapping.path) + holderText(f, true)
                   : QStringLiteral("%1 is busy: ").arg(f.mapping.path) + holderText(f, false);
}

// Here holderPid is the pid written in the lock file, not a live holder; 0 means that the file
// names none. The lock file's path is used twice, in the explanation and in the command to run.
QString staleLockText(const PortFacts &f, bool chinese)
{
    const QString who = f.holderPid > 0
        ? (chinese ? QStringLiteral("写下它的进程 %1 已不存在").arg(f.holderPid)
                   : QStringLiteral("the process %1 that wrote it is gone").arg(f.holderPid))
        : (chinese ? QStringLiteral("它没有写明进程号") : QStringLiteral("it names no process"));
    return chinese ? QStringLiteral("%1 被过期的锁文件 %2 挡住（%3），当前用户无法删除它。解决：sudo rm %2")
                         .arg(f.mapping.path, f.lockFile, who)
                   : QStringLiteral("%1 is blocked by a stale lock file, %2 (%3), which this user cannot "
                                    "remove. Fix: sudo rm %2")
                         .arg(f.mapping.path, f.lockFile, who);
}

// Whether two files are the same device (or, for other files, the same file).
// A character device is its device number wherever its node lies, except a
// pseudo-terminal: each devpts mount numbers its own (majors 136-143), so its
// mount must match too.
bool sameDevice(const struct stat &a, const struct stat &b)
{
    if (!S_ISCHR(a.st_mode) || !S_ISCHR(b.st_mode))
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (a.st_rdev != b.st_rdev)
        return false;
    // A serial port such as /dev/ttyUSB0 (major 188) is settled by its device number alone. For
    // pts/3 here and pts/3 in a container that number is equal, and only the differing st_dev of
    // the two mounts tells them apart.
    const unsigned int number = major(a.st_rdev);
    return number < 136 || number > 143 || a.st_dev == b.st_dev;
}

} // namespace

// Returns the pid of the first other process found with the device open, or 0 when there is none,
// the target is missing or /proc cannot be read. Processes whose descriptors this user may not
// list are skipped, so 0 does not prove that the port is free.
qint64 FindHolder(const QString &devicePath)
{
    // Compared by what the file is, not by its name: a process in another
    // mount namespace (a container) shows its own /dev/pts/3 by the same
    // name as this system's /dev/pts/3. Only files named like a device or
    // like the target are looked at (a stat of any other could wait on a
    // network file system).
    const QByteArray name = QFile::encodeName(CanonicalDevicePath(devicePath));
    struct stat target {};
    if (::stat(name.constData(), &target) != 0)
        return 0;
    const pid_t self = ::getpid();
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return 0;
    qint64 found = 0;
    while (found == 0) {
        const dirent *process = ::readdir(proc);
        if (!process)
            break;
        char *end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        // Only entries that are a number throughout are processes: for "self" or "meminfo" strtol
        // stops at the first letter, so *end is not the terminator.
        if (*end != '\0' || pid <= 0 || pid == self)
            continue;
        const std::string fdDir = std::string("/proc/") + process->d_name + "/fd";
        DIR *fds = ::opendir(fdDir.c_str());
        if (!fds)
            continue; // another user's process, or gone
        while (const dirent *fd = ::readdir(fds)) {
            char link[PATH_MAX];
            const std::string entry = fdDir + '/' + fd->d_name;
            const ssize_t n = ::readlink(entry.c_str(), link, sizeof link);
            // readlink writes no terminator, so lengths are compared before bytes. For "." and
            // ".." it fails with -1 and both tests are false. The second test admits a target
            // outside /dev.
            const bool candidate = (n > 5 && std::memcmp(link, "/dev/", 5) == 0)
                || (n == name.size() && std::memcmp(link, name.constData(), size_t(n)) == 0);
            struct stat held {};
            // stat on the /proc entry reaches the file the process really has open, whatever that
            // file's name means in this mount namespace.
            if (candidate && ::stat(entry.c_str(), &held) == 0 && sameDevice(held, target)) {
                // The break leaves only the inner loop, so the descriptor directory is still
                // closed; the outer loop then ends because found is no longer 0.
                found = pid;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

// The kernel keeps at most 15 characters in comm, so a longer program name comes out cut. A
// process that has ended meanwhile gives an empty name.
QString ProcessName(qint64 pid)
{
    if (pid <= 0)
        return {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

PortFacts GatherPortFacts(const QString &portName, int kind, const OpenFailure &failure)
{
    if (kind == PortUsb)
        return usbFacts(portName);

    PortFacts facts;
    facts.portName = portName;
    facts.kind = kind;
    facts.mapping = MapPort(portName);
    // The path noted with the failure replaces the mapped one, so the text speaks of the device
    // that failed. Source and origin still come from MapPort.
    if (!failure.path.isEmpty())
        facts.mapping.path = failure.path;
    const QString path = facts.mapping.path;
    if (path.isEmpty()) {
        facts.problem = PortProblem::Missing;
        return facts;
    }

    int error = failure.error;
    QString staleLock = failure.staleLockFile;
    qint64 stalePid = failure.holderPid;
    if (error == 0) {
        // Asked afresh without opening the port (an open may reset a printer).
        struct stat st {};
        // The first check that hits decides: existence, access rights, a stale lock, a live lock,
        // then the scan of processes, which runs only if the lock shows nothing. Of the access
        // failures only EACCES counts; after another one the lock checks still run.
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            error = errno;
        else if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 && errno == EACCES)
            error = EACCES;
        else if (const portlock::LockState lock = portlock::Inspect(CanonicalDevicePath(path));
                 lock.kind == portlock::LockState::Stale) {
            error = EBUSY;
            staleLock = lock.file;
            stalePid = lock.pid;
        } else if (lock.kind == portlock::LockState::Held || FindHolder(path) != 0) {
            // The holder is not kept here: with no stale lock noted, EBUSY leads to fillBusy,
            // which looks it up.
            error = EBUSY;
        }
    }
    // Has to come before the switch, because a stale lock also arrives as EBUSY and would
    // otherwise be described as a program using the port.
    if (!staleLock.isEmpty()) {
        facts.problem = PortProblem::StaleLock;
        facts.lockFile = staleLock;
        facts.holderPid = stalePid;
        return facts;
    }
    // ENXIO and ENODEV count as missing too, since a device node can exist with no hardware behind
    // it. EWOULDBLOCK is what a non-blocking flock gives when another owner has the lock.
    switch (error) {
    case 0:
        facts.problem = PortProblem::None;
        break;
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
        facts.problem = PortProblem::Missing;
        break;
    case EACCES:
    case EPERM:
        fillPermission(facts, path);
        break;
    case EBUSY:
    case EWOULDBLOCK:
        fillBusy(facts, path, failure.holderPid);
        break;
    default:
        facts.problem = PortProblem::Other;
        facts.error = error;
        break;
    }
    return facts;
}

// USB passes no failure, because usbFacts works from the present state alone. With no port
// configured the result is a default PortFacts.
PortFacts CurrentPortFacts()
{
    switch (PortKind.load()) {
    case PortCom:
        return GatherPortFacts(ComInfor.PortName, PortCom, LastOpenFailure());
    case PortLpt:
        return GatherPortFacts(LPTInfor.PortName, PortLpt, LastOpenFailure());
    case PortUsb:
        return GatherPortFacts(QStringLiteral("usb:%1").arg(USBInfor.DeviceIndex), PortUsb);
    default:
        return {};
    }
}

BiText DiagnosisText(const PortFacts &facts)
{
    switch (facts.problem) {
    case PortProblem::None:
        return {};
    case PortProblem::Missing:
        return {missingText(facts, false), missingText(facts, true)};
    case PortProblem::NoPermission:
        return {permissionText(facts, false), permissionText(facts, true)};
    case PortProblem::Busy:
        return {busyText(facts, false), busyText(facts, true)};
    case PortProblem::StaleLock:
        return {staleLockText(facts, false), staleLockText(facts, true)};
    case PortProblem::Other:
        break;
    }
    // The same reason goes into both texts, in the language that strerror uses under the current
    // locale.
    const QString reason = QString::fromLocal8Bit(std::strerror(facts.error));
    return {QStringLiteral("%1 could not be opened: %2.").arg(facts.mapping.path, reason),
            QStringLiteral("无法打开 %1：%2。").arg(facts.mapping.path, reason)};
}

// Differs from DiagnosisText in giving None a word of its own, "ready", and in dropping the errno
// of Other. The switch has no default label, so a compiler can warn when a new PortProblem is not
// handled.
BiText PortStateText(const PortFacts &facts)
{
    switch (facts.problem) {
    case PortProblem::None:
        return {QStringLiteral("ready"), QStringLiteral("可用")};
    case PortProblem::Missing:
        return {QStringLiteral("missing"), QStringLiteral("不存在")};
    case PortProblem::NoPermission:
        return {QStringLiteral("permission denied"), QStringLiteral("无权访问")};
    case PortProblem::Busy:
        return {QStringLiteral("busy"), QStringLiteral("忙")};
    case PortProblem::StaleLock:
        return {QStringLiteral("stale lock"), QStringLiteral("锁文件过期")};
    case PortProblem::Other:
        break;
    }
    return {QStringLiteral("error"), QStringLiteral("错误")};
}

} // namespace veltar
