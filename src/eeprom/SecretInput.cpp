#include "eeprom/SecretInput.h"

#include <QByteArray>

#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace veltar {

namespace {

void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

} // namespace

SecretLine ReadSecretLine(int fd, int promptFd, const QString &prompt, const Waker *cancel)
{
    termios saved{};
    const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
    if (terminal) {
        // Echo off before the prompt: nothing typed after it is ever shown.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
        writeAll(promptFd, prompt.toLocal8Bit());
    }
    SecretLine result;
    QByteArray line;
    for (;;) {
        if (cancel && cancel->woken()) {
            result.outcome = SecretRead::Interrupted;
            break;
        }
        pollfd waits[2] = {{fd, POLLIN, 0}, {cancel ? cancel->fd() : -1, POLLIN, 0}};
        if (::poll(waits, cancel ? 2 : 1, -1) < 0) {
            if (errno == EINTR && cancel)
                continue; // the handler woke cancel, or the signal is none of ours
            result.outcome = errno == EINTR ? SecretRead::Interrupted : SecretRead::End;
            break;
        }
        if (!(waits[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue; // cancel: looked at above
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            result.outcome = errno == EINTR ? SecretRead::Interrupted : SecretRead::End;
            break;
        }
        if (n == 0) {
            result.outcome = line.isEmpty() ? SecretRead::End : SecretRead::Line;
            break;
        }
        if (c == '\n') {
            result.outcome = SecretRead::Line;
            break;
        }
        line.append(c);
    }
    if (terminal) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        writeAll(promptFd, "\n");
    }
    if (line.endsWith('\r'))
        line.chop(1);
    if (result.outcome == SecretRead::Line)
        result.text = QString::fromLocal8Bit(line);
    line.fill('\0'); // the typed text does not stay in memory longer than needed
    return result;
}

} // namespace veltar
