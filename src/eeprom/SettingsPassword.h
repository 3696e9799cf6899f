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

#include <QByteArray>
#include <QString>
#include <optional>

namespace veltar {

// The hash stored when Printer.ini holds none (the factory password).
QByteArray DefaultSettingsPasswordHash();

// A new stored form of `password`: fresh random salt, current iteration
// count. Empty when the random source or the hash fails.
QByteArray HashSettingsPassword(const QString &password);

// The parts of a stored form; nullopt when it is none (another scheme, an
// iteration count out of 1..10000000, bad base64, an empty salt, a hash that
// is not 32 bytes).
struct StoredPasswordHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};
std::optional<StoredPasswordHash> ParseSettingsPasswordHash(const QByteArray &storedHash);

// True when `password` gives `storedHash` (exact, case-sensitive). A stored
// form that cannot be read matches nothing.
bool VerifySettingsPassword(const QString &password, const QByteArray &storedHash);

// [Security] SettingsPassword of the ini file, or the default hash.
QByteArray ReadSettingsPasswordHash(const QString &iniPath);
// Writes a hash of `password` to the ini file; false when it cannot.
bool WriteSettingsPassword(const QString &iniPath, const QString &password);

} // namespace veltar
