#include "eeprom/SettingsPassword.h"

#include "link/ConfigFile.h"

#include <QList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace veltar {

namespace {

constexpr int Iterations = 600000;
constexpr int SaltBytes = 16;
constexpr int HashBytes = 32;
const char *const Scheme = "pbkdf2-sha256";

QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(HashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), HashBytes, reinterpret_cast<unsigned char *>(out.data())) != 1)
        return {};
    return out;
}

QByteArray format(int iterations, const QByteArray &salt, const QByteArray &hash)
{
    return QByteArray(Scheme) + '$' + QByteArray::number(iterations) + '$' + salt.toBase64() + '$' + hash.toBase64();
}

} // namespace

QByteArray DefaultSettingsPasswordHash()
{
    return QByteArrayLiteral(
        "pbkdf2-sha256$600000$ZXlOqsLUwjekeEfRQRME7A==$fbKs1Dx2F40kZqGH6TxpZSzXM/PLcd88OrnY2N9LO2o=");
}

QByteArray HashSettingsPassword(const QString &password)
{
    QByteArray salt(SaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), SaltBytes) != 1)
        return {};
    const QByteArray hash = derive(password, salt, Iterations);
    if (hash.isEmpty())
        return {};
    return format(Iterations, salt, hash);
}

bool VerifySettingsPassword(const QString &password, const QByteArray &storedHash)
{
    const QList<QByteArray> parts = storedHash.trimmed().split('$');
    if (parts.size() != 4 || parts[0] != Scheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // Bounds keep a damaged setting from costing minutes per try.
    if (!ok || iterations < 1 || iterations > 10000000)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2], QByteArray::AbortOnBase64DecodingErrors);
    const auto expected = QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !expected || salt.decoded.isEmpty() || expected.decoded.size() != HashBytes)
        return false;
    const QByteArray actual = derive(password, salt.decoded, iterations);
    return actual.size() == HashBytes
        && CRYPTO_memcmp(actual.constData(), expected.decoded.constData(), HashBytes) == 0;
}

QByteArray ReadSettingsPasswordHash(const QString &iniPath)
{
    const QByteArray stored = ReadIniValue(iniPath, QStringLiteral("Security"), QStringLiteral("SettingsPassword")).toLatin1();
    return stored.isEmpty() ? DefaultSettingsPasswordHash() : stored;
}

bool WriteSettingsPassword(const QString &iniPath, const QString &password)
{
    const QByteArray hash = HashSettingsPassword(password);
    if (hash.isEmpty())
        return false;
    return WriteIniValue(iniPath, QStringLiteral("Security"), QStringLiteral("SettingsPassword"),
                         QString::fromLatin1(hash))
        .ok;
}

} // namespace veltar
