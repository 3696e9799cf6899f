#pragma once
// The settings password for the tool: read from a file named on the command
// line (its first line) or typed on the terminal without echo, never taken
// from the command line itself, where other users could read it.

#include <QString>
#include <optional>

namespace veltar::cli {

class Session;

// The password a password file gives: its first line, without line end.
QString PasswordFileLine(const QByteArray &content);

// The password, or nullopt after a message: exit holds 2 (no terminal and
// no file, nothing typed), 3 (the file cannot be read) or 128 + the signal
// that interrupted the prompt.
std::optional<QString> ReadPassword(Session &session, const QString &passwordFile, int *exit);

} // namespace veltar::cli
