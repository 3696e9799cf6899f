#include "link/LPTUnit.h"

#include "link/PortDescriptors.h"
#include "link/PortMap.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace veltar {

int OpenLptPort(const QString &portName)
{
    portio::DeviceOpening opening(DevicePathFor(portName));
    int fd = opening.open(O_RDWR);
    if (fd < 0 && (errno == EACCES || errno == EPERM))
        fd = opening.open(O_WRONLY); // a printer device may be writable only
    if (fd < 0)
        return -1;
    // A name mapped to a regular file (a typo in [Ports]) would take the
    // bytes and report success: only a device is a port, as for COM.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        errno = ENOTTY;
        opening.discard(fd);
        return -1;
    }

    // A parallel line behind a terminal device (an adapter, the virtual
    // printer) must pass the bytes unchanged: raw mode, then purge.
    if (::isatty(fd)) {
        termios t{};
        bool ok = ::tcgetattr(fd, &t) == 0;
        if (ok) {
            ::cfmakeraw(&t);
            t.c_cflag |= CLOCAL | CREAD;
            t.c_cc[VMIN] = 0;
            t.c_cc[VTIME] = 0;
            ok = ::tcsetattr(fd, TCSANOW, &t) == 0 && ::tcflush(fd, TCIOFLUSH) == 0;
        }
        if (!ok) {
            opening.discard(fd);
            return -1;
        }
    }
    return opening.hold(fd, portio::LptWrite);
}

} // namespace veltar
