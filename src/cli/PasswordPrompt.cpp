/*
 * Supplies the settings password from a file's first line or from a hidden prompt on the terminal.
 * ReadPassword tries the file first and leaves the prompt to ReadSecretLine, then maps its outcome
 * to a password or an exit code.
 */
#include "cli/PasswordPrompt.h"

#include "cli/Command.h"
#include "cli/Session.h"

#include "eeprom/SecretInput.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace veltar::cli {

// Strips only line ends, so spaces around the password remain part of it. Content that starts with
// a newline gives an empty password, not the second line.
QString PasswordFileLine(const QByteArray &content)
{
    QByteArray line = content.left(content.indexOf('\n') + 1);
    if (line.isEmpty())
        line = content;
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

// *exit is left untouched on success, so callers must look at it only after nullopt.
std::optional<QString> ReadPassword(Session &session, const QString &passwordFile, int *exit)
{
    if (!passwordFile.isEmpty()) {
        QFile file(passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            // The system's reason has no translation here, so the same string fills both language
            // slots.
            const QString reason = file.errorString();
            *exit = session.fail(ExitFile, "file", {reason, reason}, {},
                                 QStringLiteral("cannot open '%1'").arg(passwordFile));
            return std::nullopt;
        }
        return PasswordFileLine(file.readLine());
    }
    // The terminal itself, so that neither the screen nor a pipe sees the password.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        *exit = UsageError(QStringLiteral("settings"),
                           QStringLiteral("no terminal to ask for the settings password on; use --password-file FILE"),
                           session.json());
        return std::nullopt;
    }
    // The terminal serves for both input and prompt, and the session's waker lets a signal end the
    // wait. The descriptor is closed before the outcome is examined, so no case below has to do
    // it.
    const SecretLine typed =
        ReadSecretLine(tty, tty, session.text({QStringLiteral("Password: "), QStringLiteral("密码：")}), &session.cancel());
    ::close(tty);
    switch (typed.outcome) {
    case SecretRead::Line:
        return typed.text;
    case SecretRead::Interrupted:
        *exit = session.interruptedExit();
        return std::nullopt;
    // Leaves the switch for the shared failure below: the input ended without a line.
    case SecretRead::End:
        break;
    }
    *exit = session.fail(ExitUsage, "usage", {QStringLiteral("no password was typed"), QStringLiteral("没有输入密码")});
    return std::nullopt;
}

} // namespace veltar::cli
