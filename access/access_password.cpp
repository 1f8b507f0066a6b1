#include "access_password.h"

#include "app/error.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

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

bool AccessPasswordDigest::accepts(const QString& entry) const
{
    if (phc_.isEmpty() || !entry.isValidUtf16())
        return false;
    QByteArray bytes = entry.toUtf8();
    const bool equal =
        crypto_pwhash_str_verify(phc_.constData(), bytes.constData(), quint64(bytes.size())) == 0;
    sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    return equal;
}

} // namespace keywarden
