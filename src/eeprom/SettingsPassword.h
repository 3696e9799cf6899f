#pragma once
/*
 * The password of the EEPROM settings windows. Only a salted PBKDF2-HMAC-SHA256
 * hash of it is stored, in Printer.ini:
 *
 *   [Security]
 *   SettingsPassword=pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>
 *
 * Without that key the built-in hash of the factory password applies. An
 * administrator sets a new password with `VELTARUtility --set-settings-password`
 * (the password is read from standard input, never from the command line).
 * The typed password is compared by hashing it the same way; it is never
 * logged, shown or stored. Any thread.
 */

#include "storage/SafeFile.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace veltar {

// The hash stored when Printer.ini holds none (the factory password).
QByteArray DefaultSettingsPasswordHash();

// A new stored form of `password`: fresh random salt, current iteration
// count. Empty when the random source or the hash fails.
QByteArray HashSettingsPassword(const QString &password);

// True when `password` gives `storedHash` (exact, case-sensitive). A stored
// form that cannot be read matches nothing.
bool VerifySettingsPassword(const QString &password, const QByteArray &storedHash);

// Whether a stored value has the form above (scheme, iteration count within
// bounds, salt, 32-byte hash). Anything else opens nothing.
bool IsSettingsPasswordHash(const QByteArray &stored);

// [Security] SettingsPassword of the ini file, or the default hash when the
// key is absent. A value that is present is returned as it is, even empty or
// malformed: it is never taken as the factory password.
QByteArray ReadSettingsPasswordHash(const QString &iniPath);
// Writes a hash of `password` to the ini file (a locked edit; a new file is
// created 0600, an existing one keeps its mode). The result says why it
// failed; a failed hash gives error EIO.
FileResult WriteSettingsPassword(const QString &iniPath, const QString &password);

// Replacing the password requires the current one.
enum class PasswordChange { Changed, WrongCurrent, MalformedStored, NotWritten };
struct PasswordChangeResult {
    PasswordChange outcome = PasswordChange::NotWritten;
    FileResult file; // NotWritten: why
};
PasswordChangeResult ChangeSettingsPassword(const QString &iniPath, const QString &current,
                                            const QString &replacement);

} // namespace veltar
