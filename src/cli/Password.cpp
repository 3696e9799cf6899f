/*
 * Gets the settings password from the first line of a file or, when no file is named, from the
 * controlling terminal. ReadPassword chooses the source; both ways end in a decoded QString, or in
 * nullopt with *exit set.
 */
#include "cli/Password.h"

#include "cli/Command.h"
#include "cli/Session.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace veltar::cli {

namespace {

// Reads one line from the controlling terminal with echo off, so that neither
// the screen nor a pipe sees it; the echo comes back even on Ctrl+C's way out
// of read() (the signal only wakes the session).
std::optional<QString> fromTerminal(const QString &prompt)
{
    // Opening the terminal by name keeps the prompt working when standard input or output is
    // redirected. O_CLOEXEC keeps the descriptor out of child processes.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    termios saved{};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // With ECHO off the Enter key would not show either; ECHONL still echoes the newline, so
        // later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    // The prompt is written after echo is off, so nothing typed in answer to it is shown.
    const QByteArray promptBytes = prompt.toLocal8Bit();
    [[maybe_unused]] auto written = ::write(tty, promptBytes.constData(), size_t(promptBytes.size()));
    QByteArray line;
    char c = 0;
    bool complete = false;
    // Reads single bytes and stops at the newline. End of input or a failed read also ends the
    // loop, and the saved settings are restored below in each case.
    while (::read(tty, &c, 1) == 1) {
        if (c == '\n') {
            complete = true;
            break;
        }
        line.append(c);
    }
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    // Enter alone is a complete line and gives an empty password. Only an end with nothing typed
    // gives nullopt.
    if (!complete && line.isEmpty())
        return std::nullopt;
    return QString::fromLocal8Bit(line);
}

} // namespace

QString PasswordFileLine(const QByteArray &content)
{
    // Without a newline indexOf gives -1, so left(0) is empty and the whole content is used
    // instead. For "abc\r\nxyz" the index is 4, left(5) keeps "abc\r\n", and the loop below strips
    // it to "abc".
    QByteArray line = content.left(content.indexOf('\n') + 1);
    if (line.isEmpty())
        line = content;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

// A named file takes precedence and the terminal is then not opened. *exit is written only when
// nullopt is returned.
std::optional<QString> ReadPassword(const Session &session, const QString &passwordFile, int *exit)
{
    if (!passwordFile.isEmpty()) {
        QFile file(passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            session.fail(ExitFile, {QStringLiteral("Can't read the password file %1!").arg(passwordFile),
                                    QStringLiteral("无法读取密码文件 %1！").arg(passwordFile)});
            *exit = ExitFile;
            return std::nullopt;
        }
        return PasswordFileLine(file.readLine());
    }
    const auto typed = fromTerminal(session.text({QStringLiteral("Password: "), QStringLiteral("密码：")}));
    if (!typed) {
        std::fputs("veltar: no terminal to ask for the settings password on; use --password-file FILE\n", stderr);
        *exit = ExitUsage;
    }
    return typed;
}

} // namespace veltar::cli
