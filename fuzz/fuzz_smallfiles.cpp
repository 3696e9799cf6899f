// Small files that other programs or the user write and we read: a UUCP lock
// file (another program's process id, as text or a binary int) and the
// password file of veltar's --password-file. A lock names a process id that
// kill() can take or none; a password is one line.

#include "cli/Password.h"
#include "link/PortLock.h"

#include <cstdint>
#include <cstdlib>
#include <sys/types.h>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));

    const qint64 pid = veltar::portlock::LockFilePid(content);
    if (pid < 0 || pid > std::numeric_limits<pid_t>::max())
        std::abort();

    const QString password = veltar::cli::PasswordFileLine(content);
    if (password.contains(QLatin1Char('\n')))
        std::abort();
    if (password.endsWith(QLatin1Char('\r')))
        std::abort();
    return 0;
}
