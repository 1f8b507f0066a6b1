// SPDX-License-Identifier: MIT
#include "access_password.h"

#include "app/error.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <array>
#include <cctype>

#include <sodium.h>

namespace keywarden {
namespace {

static_assert(ArgonCaps::maxSettingChars == crypto_pwhash_STRBYTES - 1);

std::optional<quint64> decimal(QByteArrayView digits)
{
    // Plain decimal as libsodium reads it: no sign, no leading zero, at most 10 digits.
    if (digits.isEmpty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    quint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    return value;
}

// Bytes of an unpadded standard base64 text, as libsodium writes them; nothing if the text is
// not canonical base64.
std::optional<QByteArray> base64Bytes(QByteArrayView text)
{
    if (text.isEmpty() || text.size() % 4 == 1)
        return std::nullopt;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'))
            return std::nullopt;
    QByteArray padded = text.toByteArray();
    padded.append(QByteArray((4 - padded.size() % 4) % 4, '='));
    auto decoded = QByteArray::fromBase64Encoding(padded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64(QByteArray::OmitTrailingEquals) != text)
        return std::nullopt; // not base64, or stray bits after the last byte
    return decoded.decoded;
}

std::optional<QString> costProblem(QByteArrayView parameters)
{
    QList<QByteArray> parts = parameters.toByteArray().split(',');
    if (parts.size() != 3 || !parts[0].startsWith("m=") || !parts[1].startsWith("t=") ||
        !parts[2].startsWith("p="))
        return QStringLiteral("its cost parameters are not of the form m=...,t=...,p=...");
    const auto memory = decimal(QByteArrayView(parts[0]).sliced(2));
    const auto passes = decimal(QByteArrayView(parts[1]).sliced(2));
    const auto lanes = decimal(QByteArrayView(parts[2]).sliced(2));
    if (!memory || !passes || !lanes)
        return QStringLiteral("its cost parameters are not plain decimal numbers");
    if (*memory < ArgonCaps::minMemoryKiB || *memory > ArgonCaps::maxMemoryKiB)
        return QStringLiteral("its memory cost of %1 KiB lies outside %2 to %3 KiB")
            .arg(*memory)
            .arg(ArgonCaps::minMemoryKiB)
            .arg(ArgonCaps::maxMemoryKiB);
    if (*passes < ArgonCaps::minPasses || *passes > ArgonCaps::maxPasses)
        return QStringLiteral("its %1 passes lie outside %2 to %3")
            .arg(*passes)
            .arg(ArgonCaps::minPasses)
            .arg(ArgonCaps::maxPasses);
    if (*lanes != ArgonCaps::lanes)
        return QStringLiteral("it asks for %1 lanes where only 1 is supported").arg(*lanes);
    return std::nullopt;
}

std::optional<QString> partProblem(QByteArrayView part, const char* what, int minBytes)
{
    const auto bytes = base64Bytes(part);
    if (!bytes)
        return QStringLiteral("its %1 is not valid base64").arg(QLatin1String(what));
    // No upper bound here: the length of the whole string is the one that acts.
    if (bytes->size() < minBytes)
        return QStringLiteral("its %1 of %2 bytes is shorter than the %3 bytes it needs")
            .arg(QLatin1String(what))
            .arg(bytes->size())
            .arg(minBytes);
    return std::nullopt;
}

QString unusable(const QString& source, const QString& problem)
{
    return QStringLiteral("The access password setting %1 in %2 is unusable: %3")
        .arg(QLatin1String(AccessPasswordDigest::settingKey), source, problem);
}

// The value of the setting in one file, or nothing when the file or the key is not there.
std::optional<QByteArray> settingIn(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    if (!info.exists())
        throw Error(unusable(path, QStringLiteral("the file is a link to nothing")));
    if (!info.isFile())
        throw Error(unusable(path, info.isDir()
                                       ? QStringLiteral("the file is a directory")
                                       : QStringLiteral("the file is not a regular file")));
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        throw Error(
            unusable(path, QStringLiteral("the file cannot be read: %1").arg(probe.errorString())));
    probe.close();

    const QSettings settings(path, QSettings::IniFormat);
    const QString key = QLatin1String(AccessPasswordDigest::settingKey);
    // The file is read at the first look into it; only then does status() tell how that went.
    const bool present = settings.contains(key);
    if (settings.status() != QSettings::NoError)
        throw Error(unusable(path, QStringLiteral("the file is not a valid INI file")));
    if (!present)
        return std::nullopt;
    // An unquoted value holding commas reads as a list: put the commas back.
    const QVariant value = settings.value(key);
    const QString text = value.typeId() == QMetaType::QStringList
                             ? value.toStringList().join(QLatin1Char(','))
                             : value.toString();
    return text.toUtf8();
}

} // namespace

std::optional<QString> argon2idProblem(QByteArrayView setting)
{
    static constexpr QByteArrayView prefix = "$argon2id$";
    if (setting.isEmpty())
        return QStringLiteral("the value is empty");
    if (setting.size() > ArgonCaps::maxSettingChars)
        return QStringLiteral("it is %1 characters long, more than the %2 of an Argon2id digest "
                              "string")
            .arg(setting.size())
            .arg(ArgonCaps::maxSettingChars);
    if (!setting.startsWith(prefix))
        return QStringLiteral("it is not an Argon2id digest string (one starts with $argon2id$)");
    const QList<QByteArray> parts = setting.sliced(prefix.size()).toByteArray().split('$');
    if (parts.size() != 4)
        return QStringLiteral("it does not have the four fields version, costs, salt and digest");
    if (parts[0] != "v=19")
        return QStringLiteral("its Argon2 version is not v=19");
    if (auto problem = costProblem(parts[1]))
        return problem;
    if (auto problem = partProblem(parts[2], "salt", ArgonCaps::minSaltBytes))
        return problem;
    return partProblem(parts[3], "digest", ArgonCaps::minDigestBytes);
}

QString AccessPasswordDigest::settingFileName()
{
    return QStringLiteral("keywarden/keywarden.conf");
}

AccessPasswordDigest AccessPasswordDigest::fromSettings()
{
    return fromConfigDirs(QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation));
}

AccessPasswordDigest AccessPasswordDigest::fromConfigDirs(const QStringList& configDirs)
{
    for (const QString& dir : configDirs) {
        const QString path = dir + QLatin1Char('/') + settingFileName();
        if (auto value = settingIn(path))
            return fromSetting(*value, path);
    }
    const QString delivered = QLatin1String(deliveredSetting);
    if (auto value = settingIn(delivered))
        return fromSetting(*value, QStringLiteral("the program's delivered setting"));
    throw Error(unusable(delivered, QStringLiteral("the program was built without it")));
}

AccessPasswordDigest AccessPasswordDigest::fromSetting(const QByteArray& value,
                                                       const QString& source)
{
    if (auto problem = argon2idProblem(value))
        throw Error(unusable(source, *problem));
    return AccessPasswordDigest(value);
}

namespace {

// The parts of a usable Argon2id string (argon2idProblem found nothing wrong with it).
struct Argon2idParts {
    quint64 memoryKiB = 0;
    quint64 passes = 0;
    QByteArray salt;
    QByteArray digest;
};

Argon2idParts partsOf(const QByteArray& phc)
{
    // $argon2id$v=19$m=...,t=...,p=1$salt$digest
    const QList<QByteArray> fields = phc.split('$');
    const QList<QByteArray> costs = fields.value(3).split(',');
    return {decimal(QByteArrayView(costs.value(0)).sliced(2)).value_or(0),
            decimal(QByteArrayView(costs.value(1)).sliced(2)).value_or(0),
            base64Bytes(fields.value(4)).value_or(QByteArray()),
            base64Bytes(fields.value(5)).value_or(QByteArray())};
}

enum class Verdict { Equal, Unequal, NotComputed };

bool computed(const Argon2idParts& parts, const QByteArray& entry, const unsigned char* salt,
              quint64 passes, unsigned char* digest)
{
    return crypto_pwhash(digest, quint64(parts.digest.size()), entry.constData(),
                         quint64(entry.size()), salt, passes, std::size_t(parts.memoryKiB) * 1024,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// crypto_pwhash_str_verify answers -1 both for a wrong password and for a digest it could not
// compute (libsodium 1.0.18 even sets the same errno for both), so the digest is computed here
// with crypto_pwhash, whose -1 means only that: not computed, as a rule for want of memory.
Verdict judged(const QByteArray& phc, const QByteArray& entry)
{
    const Argon2idParts parts = partsOf(phc);
    QByteArray digest(parts.digest.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(digest.data());
    Verdict verdict = Verdict::NotComputed;
    if (parts.salt.size() == crypto_pwhash_SALTBYTES) {
        if (computed(parts, entry, reinterpret_cast<const unsigned char*>(parts.salt.constData()),
                     parts.passes, out))
            verdict = sodium_memcmp(out, parts.digest.constData(), std::size_t(digest.size())) == 0
                          ? Verdict::Equal
                          : Verdict::Unequal;
    } else if (crypto_pwhash_str_verify(phc.constData(), entry.constData(),
                                        quint64(entry.size())) == 0) {
        verdict = Verdict::Equal;
    } else {
        // crypto_pwhash takes salts of its own size only. A salt of another size is judged by
        // the verification, and a run of Argon2id at the same memory cost with one pass tells
        // whether its no was computed.
        const std::array<unsigned char, crypto_pwhash_SALTBYTES> probeSalt{};
        if (computed(parts, QByteArray(), probeSalt.data(), 1, out))
            verdict = Verdict::Unequal;
    }
    sodium_memzero(digest.data(), std::size_t(digest.size()));
    return verdict;
}

} // namespace

bool AccessPasswordDigest::accepts(const QString& entry) const
{
    if (phc_.isEmpty() || !entry.isValidUtf16())
        return false;
    QByteArray bytes = entry.toUtf8();
    const Verdict verdict = judged(phc_, bytes);
    sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    if (verdict == Verdict::NotComputed)
        throw Error(QStringLiteral("Not enough memory to check the access password: Argon2id "
                                   "could not get the %1 KiB that the setting %2 asks for")
                        .arg(partsOf(phc_).memoryKiB)
                        .arg(QLatin1String(settingKey)));
    return verdict == Verdict::Equal;
}

} // namespace keywarden
