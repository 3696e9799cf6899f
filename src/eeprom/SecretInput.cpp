/*
 * Reads one typed line from a descriptor, with echo switched off when that descriptor is a
 * terminal. The loop stops at a line feed, at the end of the input or at a read error. The
 * terminal settings saved at the start go back before the text is returned.
 */
#include "eeprom/SecretInput.h"

#include <QByteArray>

#include <cerrno>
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

SecretLine ReadSecretLine(int fd, int promptFd, const QString &prompt)
{
    termios saved{};
    const bool terminal = ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
    if (terminal) {
        writeAll(promptFd, prompt.toLocal8Bit());
        // Only a copy is changed, so saved can be put back as it was. TCSAFLUSH also drops input
        // that was typed before echo went off.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    SecretLine result;
    QByteArray line;
    for (;;) {
        // One byte per read leaves whatever follows the line feed in fd for the next reader.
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
