// A library that stands in front of the C library's fsync and close (linked
// into a test, or preloaded into a child with LD_PRELOAD) and, when told to,
// makes them fail with EIO for descriptors of files under one folder: the
// errors of a full NFS share or a dying USB stick, which otherwise only
// show on real hardware. A failing close still releases the descriptor, as
// the kernel's does. Told through veltar_fail_calls(), or in a child through
// VELTAR_FAIL_CALL ("fsync" or "close") and VELTAR_FAIL_UNDER (the folder).

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

enum Call { None, Fsync, Close };

std::atomic<int> g_call{None};
char g_folder[4096];

Call callNamed(const char *name)
{
    if (name && std::strcmp(name, "fsync") == 0)
        return Fsync;
    if (name && std::strcmp(name, "close") == 0)
        return Close;
    return None;
}

// Whether fd is a file under the folder (the descriptor's path as the kernel gives it).
bool under(int fd)
{
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return false;
    path[n] = '\0';
    const size_t length = std::strlen(g_folder);
    return length > 0 && std::strncmp(path, g_folder, length) == 0 && path[length] == '/';
}

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void fromEnvironment()
{
    const char *folder = std::getenv("VELTAR_FAIL_UNDER");
    if (!folder)
        return;
    std::snprintf(g_folder, sizeof g_folder, "%s", folder);
    g_call = callNamed(std::getenv("VELTAR_FAIL_CALL"));
}

} // namespace

extern "C" {

// call "fsync" or "close" (anything else: none fails) for files under folder.
__attribute__((visibility("default"))) void veltar_fail_calls(const char *call, const char *folder)
{
    g_call = None;
    std::snprintf(g_folder, sizeof g_folder, "%s", folder ? folder : "");
    g_call = callNamed(call);
}

__attribute__((visibility("default"))) int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    if (g_call == Fsync && under(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

__attribute__((visibility("default"))) int close(int fd)
{
    static const auto real = next<int (*)(int)>("close");
    if (g_call == Close && under(fd)) {
        real(fd);
        errno = EIO;
        return -1;
    }
    return real(fd);
}

} // extern "C"
