/*
 * Hashes, stores and checks the settings password. A new password gets a random salt, goes through
 * PBKDF2 and is written to the ini file as one text of four fields. A check splits that text,
 * repeats the derivation with the salt and iteration count found there and compares the results.
 * When libcrypto cannot be loaded, derived hashes come out empty, which counts as no match in a
 * check and as an error in a write.
 */
#include "eeprom/SettingsPassword.h"

#include "storage/ConfigFile.h"

#include <QList>

#include <cerrno>
#include <cstdio>

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>

namespace veltar {

namespace {

// Used for new hashes only; a check takes the count from the stored text, so changing this leaves
// existing hashes valid.
constexpr int Iterations = 600000;
constexpr int SaltBytes = 16;
constexpr int HashBytes = 32;
const char *const Scheme = "pbkdf2-sha256";

// Two macros are needed: the outer one lets OPENSSL_SHLIB_VERSION expand first, so a value of 3
// gives libcrypto.so.3 and not the macro's name.
#define VELTAR_TEXT(x) #x
#define VELTAR_SONAME(version) "libcrypto.so." VELTAR_TEXT(version)

// OpenSSL's libcrypto, loaded when a password is first hashed or checked
// rather than at start: the windows a user opens first need none of it
// (it was 1.4 MiB of the program's resident memory). The same library and
// calls as linking it would give; the stored format does not change.
struct Crypto {
    decltype(&PKCS5_PBKDF2_HMAC) pbkdf2 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&RAND_bytes) randomBytes = nullptr;
    decltype(&CRYPTO_memcmp) compare = nullptr;
};

// Null when the library or one of its calls cannot be found (said once on stderr).
const Crypto *crypto()
{
    // The static initialiser runs once even with several threads, so a failed load is not retried
    // while the program runs. The library stays open because the stored pointers lead into it.
    static const Crypto loaded = [] {
        const char *const name = VELTAR_SONAME(OPENSSL_SHLIB_VERSION);
        void *library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        Crypto c;
        if (library) {
            c.pbkdf2 = reinterpret_cast<decltype(c.pbkdf2)>(::dlsym(library, "PKCS5_PBKDF2_HMAC"));
            c.sha256 = reinterpret_cast<decltype(c.sha256)>(::dlsym(library, "EVP_sha256"));
            c.randomBytes = reinterpret_cast<decltype(c.randomBytes)>(::dlsym(library, "RAND_bytes"));
            c.compare = reinterpret_cast<decltype(c.compare)>(::dlsym(library, "CRYPTO_memcmp"));
        }
        if (!c.pbkdf2 || !c.sha256 || !c.randomBytes || !c.compare) {
            std::fprintf(stderr, "cannot load %s for the settings password: %s\n", name, ::dlerror());
            return Crypto{};
        }
        return c;
    }();
    return loaded.pbkdf2 ? &loaded : nullptr;
}

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    const Crypto *c = crypto();
    if (!c)
        return {};
    // UTF-8 makes the hashed bytes independent of the locale.
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(HashBytes, '\0');
    if (c->pbkdf2(utf8.constData(), static_cast<int>(utf8.size()),
                  reinterpret_cast<const unsigned char *>(salt.constData()), static_cast<int>(salt.size()), iterations,
                  c->sha256(), HashBytes, reinterpret_cast<unsigned char *>(out.data())) != 1)
        return {};
    return out;
}

QByteArray format(int iterations, const QByteArray &salt, const QByteArray &hash)
{
    // Neither decimal digits nor base64 contain $, so parse gets back exactly four parts.
    return QByteArray(Scheme) + '$' + QByteArray::number(iterations) + '$' + salt.toBase64() + '$' + hash.toBase64();
}

} // namespace

QByteArray DefaultSettingsPasswordHash()
{
    // Has to pass parse() as well: if Scheme or HashBytes changes, this text must change too, or
    // an ini file without the key opens nothing.
    return QByteArrayLiteral(
        "pbkdf2-sha256$600000$ZXlOqsLUwjekeEfRQRME7A==$fbKs1Dx2F40kZqGH6TxpZSzXM/PLcd88OrnY2N9LO2o=");
}

QByteArray HashSettingsPassword(const QString &password)
{
    const Crypto *c = crypto();
    QByteArray salt(SaltBytes, '\0');
    if (!c || c->randomBytes(reinterpret_cast<unsigned char *>(salt.data()), SaltBytes) != 1)
        return {};
    const QByteArray hash = derive(password, salt, Iterations);
    if (hash.isEmpty())
        return {};
    return format(Iterations, salt, hash);
}

namespace {

struct ParsedHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

std::optional<ParsedHash> parse(const QByteArray &stored)
{
    const QList<QByteArray> parts = stored.trimmed().split('$');
    if (parts.size() != 4 || parts[0] != Scheme)
        return std::nullopt;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // Bounds keep a damaged setting from costing minutes per try.
    if (!ok || iterations < 1 || iterations > 10000000)
        return std::nullopt;
    // Strict decoding turns a stray character into a refusal instead of skipping it. The hash must
    // have exactly HashBytes bytes because the comparison reads that many from it.
    const auto salt = QByteArray::fromBase64Encoding(parts[2], QByteArray::AbortOnBase64DecodingErrors);
    const auto expected = QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !expected || salt.decoded.isEmpty() || expected.decoded.size() != HashBytes)
        return std::nullopt;
    return ParsedHash{iterations, salt.decoded, expected.decoded};
}

} // namespace

bool IsSettingsPasswordHash(const QByteArray &stored) { return parse(stored).has_value(); }

bool VerifySettingsPassword(const QString &password, const QByteArray &storedHash)
{
    const auto parsed = parse(storedHash);
    if (!parsed)
        return false;
    const QByteArray actual = derive(password, parsed->salt, parsed->iterations);
    // The size test comes first: without libcrypto derive returns an empty array and crypto() is
    // null, so the comparison must not be reached. CRYPTO_memcmp takes the same time wherever the
    // bytes differ.
    return actual.size() == HashBytes
        && crypto()->compare(actual.constData(), parsed->hash.constData(), HashBytes) == 0;
}

QByteArray ReadSettingsPasswordHash(const QString &iniPath)
{
    const QString stored = ReadIniValue(iniPath, QStringLiteral("Security"), QStringLiteral("SettingsPassword"));
    // The test is isNull, not isEmpty, so that a key with an empty value does not bring the
    // default hash back.
    return stored.isNull() ? DefaultSettingsPasswordHash() : stored.toUtf8();
}

FileResult WriteSettingsPassword(const QString &iniPath, const QString &password)
{
    const QByteArray hash = HashSettingsPassword(password);
    if (hash.isEmpty())
        return {false, EIO, QStringLiteral("The password could not be hashed")};
    return WriteIniValue(iniPath, QStringLiteral("Security"), QStringLiteral("SettingsPassword"),
                         QString::fromLatin1(hash), PrivateFileMode);
}

PasswordChangeResult ChangeSettingsPassword(const QString &iniPath, const QString &current,
                                            const QString &replacement)
{
    PasswordChangeResult result;
    const QByteArray stored = ReadSettingsPasswordHash(iniPath);
    // VerifySettingsPassword answers false for a malformed text as well, so this test has to come
    // first to tell damage from a wrong password.
    if (!IsSettingsPasswordHash(stored)) {
        result.outcome = PasswordChange::MalformedStored;
        return result;
    }
    if (!VerifySettingsPassword(current, stored)) {
        result.outcome = PasswordChange::WrongCurrent;
        return result;
    }
    result.file = WriteSettingsPassword(iniPath, replacement);
    result.outcome = result.file ? PasswordChange::Changed : PasswordChange::NotWritten;
    return result;
}

} // namespace veltar
