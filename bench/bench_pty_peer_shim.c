/*
 * LD_PRELOAD shim that lets a serial terminal written for real ports (GTKTerm)
 * hold a pseudo-terminal open, so that bench_x_peers can measure it idle
 * with the virtual printer's port open:
 *  - the modem-line ioctls (TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC) fail with
 *    ENOTTY on a pseudo-terminal; here they succeed, keep DTR and RTS as set
 *    and report CTS, DSR and CD on;
 *  - GTKTerm looks its device up in udev and closes it when nothing is found;
 *    a pseudo-terminal has no udev entry, so it is answered with the entry of
 *    /dev/ptmx.
 * Everything else, and every other descriptor, goes to the real functions.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

/* Unix 98 pseudo-terminal slaves have majors 136 to 143. */
static int is_pty_slave_mode(const struct stat *st)
{
    return S_ISCHR(st->st_mode) && major(st->st_rdev) >= 136 && major(st->st_rdev) <= 143;
}

static int is_pty_fd(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && is_pty_slave_mode(&st);
}

/* DTR and RTS as the program set them (one port at a time is enough here). */
static int g_output_lines = TIOCM_DTR | TIOCM_RTS;

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real_ioctl)(int, unsigned long, ...);
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (!real_ioctl)
        real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");

    if ((request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC)
        && is_pty_fd(fd)) {
        int *bits = (int *)arg;
        if (!bits) {
            errno = EFAULT;
            return -1;
        }
        const int outputs = TIOCM_DTR | TIOCM_RTS;
        switch (request) {
        case TIOCMGET:
            *bits = g_output_lines | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
            break;
        case TIOCMSET:
            g_output_lines = *bits & outputs;
            break;
        case TIOCMBIS:
            g_output_lines |= *bits & outputs;
            break;
        case TIOCMBIC:
            g_output_lines &= ~(*bits & outputs);
            break;
        }
        return 0;
    }
    return real_ioctl(fd, request, arg);
}

typedef struct _GUdevClient GUdevClient;
typedef struct _GUdevDevice GUdevDevice;

GUdevDevice *g_udev_client_query_by_device_file(GUdevClient *client, const char *device_file)
{
    static GUdevDevice *(*real_query)(GUdevClient *, const char *);
    if (!real_query)
        real_query = (GUdevDevice * (*)(GUdevClient *, const char *)) dlsym(RTLD_NEXT,
                                                                             "g_udev_client_query_by_device_file");
    if (!real_query)
        return 0;
    GUdevDevice *device = real_query(client, device_file);
    struct stat st;
    if (!device && device_file && stat(device_file, &st) == 0 && is_pty_slave_mode(&st))
        device = real_query(client, "/dev/ptmx");
    return device;
}
