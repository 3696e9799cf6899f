// Small files that other programs or the user write and we read: a UUCP lock
// file (another program's process id, as text or a binary int), the
// password file of veltar's --password-file and the console's history of
// sent inputs. A lock names a process id that kill() can take or none; a
// password is one line; a history is at most 50 entries without repeats,
// its hex entries are hex view text, and it is written back as it was read.

#include "cli/PasswordPrompt.h"
#include "console/ConsoleRecord.h"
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

    const std::vector<veltar::HistoryEntry> history = veltar::ParseHistoryFile(content);
    if (history.size() > std::size_t(veltar::HistoryLimit))
        std::abort();
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (history[i].text.isEmpty() || (history[i].hex && !veltar::IsHexViewText(history[i].text)))
            std::abort();
        for (std::size_t j = 0; j < i; ++j) {
            if (veltar::SameInput(history[j], history[i]))
                std::abort();
        }
    }
    if (veltar::ParseHistoryFile(veltar::HistoryFileContent(history)) != history)
        std::abort();
    return 0;
}
