// SPDX-License-Identifier: MIT
#include "setting/argon2id.h"

#include "base/base64.h"

#include <QList>

#include <optional>

namespace keywarden {
namespace {

// Takes an Argon2id digest string apart and gives back either its costs, salt and digest or a
// clause saying what is wrong. parseArgon2id checks length, prefix, field count and version first,
// then hands the fields to readCosts and readPart, and the first failure ends the reading. Both
// helpers return an empty optional for success and a text for a failure, and write to their output
// only after their own checks have passed. The assertion stops the build if the length cap and
// libsodium's buffer size drift apart.
static_assert(ArgonCaps::maxSettingChars == crypto_pwhash_STRBYTES - 1);

std::optional<quint64> decimal(QByteArrayView digits)
{
    // Plain decimal as libsodium reads it: no sign, no leading zero, at most 10 digits.
    if (digits.isEmpty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    // Ten digits come to at most 9999999999, far below the 64-bit limit, so the sum cannot
    // overflow.
    quint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    return value;
}

// Bytes of an unpadded standard base64 text, as libsodium writes them; nothing if the text is
// empty or not canonical base64.
std::optional<QByteArray> base64Bytes(QByteArrayView text)
{
    if (text.isEmpty())
        return std::nullopt;
    return canonicalBase64Bytes(text, Base64Padding::Omitted);
}

// The costs m=...,t=...,p=... into `parts`, or what is wrong with them.
std::optional<QString> readCosts(QByteArrayView text, Argon2idParts& parts)
{
    // split keeps empty pieces, so a trailing comma as in "m=8,t=1,p=1," gives four and is refused
    // below.
    const QList<QByteArray> costs = text.toByteArray().split(',');
    if (costs.size() != 3 || !costs[0].startsWith("m=") || !costs[1].startsWith("t=") ||
        !costs[2].startsWith("p="))
        return QStringLiteral("its cost parameters are not of the form m=...,t=...,p=...");
    // The prefix checks above guarantee two characters, which sliced(2) needs. A bare "m=" leaves
    // an empty view, which decimal refuses.
    const auto memory = decimal(QByteArrayView(costs[0]).sliced(2));
    const auto passes = decimal(QByteArrayView(costs[1]).sliced(2));
    const auto lanes = decimal(QByteArrayView(costs[2]).sliced(2));
    if (!memory || !passes || !lanes)
        return QStringLiteral("its cost parameters are not plain decimal numbers");
    // Both ends are allowed: m=1048576 passes and m=1048577 does not.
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
    parts.memoryKiB = *memory;
    parts.passes = *passes;
    return std::nullopt;
}

// A salt or digest into `bytes`, or what is wrong with it.
std::optional<QString> readPart(QByteArrayView text, const char* what, int minBytes,
                                QByteArray& bytes)
{
    auto decoded = base64Bytes(text);
    if (!decoded)
        return QStringLiteral("its %1 is not valid base64").arg(QLatin1String(what));
    // No upper bound here: the length of the whole string is the one that acts.
    if (decoded->size() < minBytes)
        return QStringLiteral("its %1 of %2 bytes is shorter than the %3 bytes it needs")
            .arg(QLatin1String(what))
            .arg(decoded->size())
            .arg(minBytes);
    bytes = std::move(*decoded);
    return std::nullopt;
}

} // namespace

std::variant<Argon2idParts, QString> parseArgon2id(QByteArrayView setting)
{
    static constexpr QByteArrayView prefix = "$argon2id$";
    if (setting.isEmpty())
        return QStringLiteral("the value is empty");
    // This comes before the copying and splitting below, so those handle at most 127 characters.
    if (setting.size() > ArgonCaps::maxSettingChars)
        return QStringLiteral("it is %1 characters long, more than the %2 of an Argon2id digest "
                              "string")
            .arg(setting.size())
            .arg(ArgonCaps::maxSettingChars);
    if (!setting.startsWith(prefix))
        return QStringLiteral("it is not an Argon2id digest string (one starts with $argon2id$)");
    // The prefix takes the leading dollar signs, so "v=19$m=8,t=1,p=1$salt$digest" gives exactly
    // four fields. One more '$' at the end would add an empty fifth and be refused.
    const QList<QByteArray> fields = setting.sliced(prefix.size()).toByteArray().split('$');
    if (fields.size() != 4)
        return QStringLiteral("it does not have the four fields version, costs, salt and digest");
    if (fields[0] != "v=19")
        return QStringLiteral("its Argon2 version is not v=19");
    Argon2idParts parts;
    // A filled optional means failure here, so the branch is taken when there is a problem to
    // report.
    if (auto problem = readCosts(fields[1], parts))
        return *problem;
    if (auto problem = readPart(fields[2], "salt", ArgonCaps::minSaltBytes, parts.salt))
        return *problem;
    if (auto problem = readPart(fields[3], "digest", ArgonCaps::minDigestBytes, parts.digest))
        return *problem;
    return parts;
}

} // namespace keywarden
