// SPDX-License-Identifier: MIT
#include "setting/access_password.h"

#include "base/error.h"

#include "base/file_descriptor.h"
#include "setting/setting_place.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The whole content of the checked file, read through its descriptor; one byte more than the cap
// is asked for, so that a file grown since its check is refused too.
QByteArray contentOf(int fd, const QString& path)
{
    QByteArray content(qsizetype(maxSettingFileBytes) + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < content.size()) {
        const ssize_t n = ::read(fd, content.data() + size, std::size_t(content.size() - size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Error(unusable(
                path, QStringLiteral("the file cannot be read: %1").arg(systemReason(errno))));
        if (n == 0)
            break;
        size += n;
    }
    if (size > maxSettingFileBytes)
        throw Error(unusable(path, QStringLiteral("the file grew past %1 bytes while it was read")
                                       .arg(maxSettingFileBytes)));
    content.truncate(size);
    return content;
}

// The content of keywarden/keywarden.conf in one configuration directory, or nothing when there
// is no such file. The file is opened once, without waiting on a FIFO or taking a terminal, and
// what that descriptor holds is what is checked and read, so nothing can be swapped in between.
// A link is followed: the file it leads to is the one checked.
std::optional<QByteArray> settingFileContent(const AccessPasswordDigest::ConfigDir& dir,
                                             const QString& path)
{
    const QString folderPath = dir.path + QLatin1Char('/') + QLatin1String(settingFolderName);
    FileDescriptor folder{
        ::open(QFile::encodeName(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw Error(unusable(path, QStringLiteral("the file cannot be read: its folder cannot be "
                                                  "opened: %1")
                                       .arg(systemReason(errno))));
    }
    FileDescriptor file{
        ::openat(folder.fd, settingFileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT &&
            ::fstatat(folder.fd, settingFileName, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode))
            throw Error(unusable(path, QStringLiteral("the file is a link to nothing")));
        if (error == ENOENT)
            return std::nullopt;
        throw Error(
            unusable(path, QStringLiteral("the file cannot be read: %1").arg(systemReason(error))));
    }

    const uid_t user = ::geteuid();
    struct stat status {};
    if (::fstat(folder.fd, &status) != 0)
        throw Error(unusable(
            path, QStringLiteral("its folder cannot be examined: %1").arg(systemReason(errno))));
    if (auto problem = untrustedFolder(status, QFile::encodeName(folderPath).toStdString(), user,
                                       dir.systemWide))
        throw Error(unusable(path, QString::fromStdString(*problem)));
    if (::fstat(file.fd, &status) != 0)
        throw Error(unusable(
            path, QStringLiteral("the file cannot be examined: %1").arg(systemReason(errno))));
    if (auto problem =
            untrustedFile(status, QFile::encodeName(path).toStdString(), user, dir.systemWide))
        throw Error(unusable(path, QString::fromStdString(*problem)));
    return contentOf(file.fd, path);
}

QByteArray deliveredContent()
{
    QFile delivered{QLatin1String(AccessPasswordDigest::deliveredSetting)};
    if (!delivered.open(QIODevice::ReadOnly))
        throw Error(unusable(QLatin1String(AccessPasswordDigest::deliveredSetting),
                             QStringLiteral("the program was built without it")));
    return delivered.readAll();
}

// One value of a key, as QSettings reads it: blanks around it go, double quotes group (a
// backslash escapes the character after it) and are dropped, and commas outside quotes separate
// the items of a list, which is joined back with commas.
QByteArray unescapedValue(QByteArrayView raw)
{
    QByteArray value;
    QByteArray item;
    bool quoted = false;
    bool itemQuoted = false;
    const auto endItem = [&] {
        value += itemQuoted ? item : item.trimmed();
        item.clear();
        itemQuoted = false;
    };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\\' && i + 1 < raw.size()) {
            const char next = raw[++i];
            item += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
        } else if (c == '"') {
            quoted = !quoted;
            itemQuoted = true;
        } else if (c == ',' && !quoted) {
            endItem();
            value += ',';
        } else {
            item += c;
        }
    }
    endItem();
    return value;
}

} // namespace

std::optional<QByteArray> iniGeneralValue(QByteArrayView text, QByteArrayView key,
                                          const QString& source)
{
    const auto invalid = [&] {
        return Error(unusable(source, QStringLiteral("the file is not a valid INI file")));
    };
    if (text.startsWith("\xef\xbb\xbf"))
        text = text.sliced(3);
    std::optional<QByteArray> found;
    bool inGeneral = true; // keys before the first section belong to [General]
    qsizetype i = 0;
    while (i < text.size()) {
        // A line ends at a line break outside quotes; a backslash takes the next byte with it,
        // and a semicolon outside quotes starts a comment.
        const qsizetype start = i;
        qsizetype equals = -1;
        qsizetype end = -1;
        bool quoted = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == '\n' || c == '\r')) {
                break;
            } else if (!quoted && c == ';' && end < 0) {
                end = i;
            } else if (!quoted && c == '=' && equals < 0 && end < 0) {
                equals = i;
            }
        }
        if (quoted)
            throw invalid(); // a quote left open runs to the end of the file
        const QByteArrayView line =
            text.sliced(start, std::min(end < 0 ? i : end, text.size()) - start);
        ++i;
        const QByteArrayView trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (trimmed.startsWith('[')) {
            const qsizetype close = trimmed.indexOf(']');
            if (close < 0)
                throw invalid();
            inGeneral =
                trimmed.sliced(1, close - 1).trimmed().compare("general", Qt::CaseInsensitive) == 0;
            continue;
        }
        if (equals < 0)
            throw invalid();
        if (inGeneral && line.first(equals - start).trimmed() == key)
            found = unescapedValue(line.sliced(equals - start + 1).trimmed());
    }
    return found;
}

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
    const ConfigFolders folders = configFolders();
    QList<ConfigDir> dirs;
    if (folders.user)
        dirs.append({QFile::decodeName(folders.user->c_str()), false});
    for (const std::string& dir : folders.system)
        dirs.append({QFile::decodeName(dir.c_str()), true});
    return fromConfigDirs(dirs);
}

AccessPasswordDigest AccessPasswordDigest::fromConfigDirs(const QList<ConfigDir>& configDirs)
{
    for (const ConfigDir& dir : configDirs) {
        const QString path = dir.path + QLatin1Char('/') + settingFileName();
        if (auto content = settingFileContent(dir, path))
            if (auto value = iniGeneralValue(*content, settingKey, path))
                return fromSetting(*value, path);
    }
    const QString delivered = QStringLiteral("the program's delivered setting");
    if (auto value = iniGeneralValue(deliveredContent(), settingKey, delivered))
        return fromSetting(*value, delivered);
    throw Error(
        unusable(delivered, QStringLiteral("it holds no %1").arg(QLatin1String(settingKey))));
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

AccessPasswordDigest::Costs AccessPasswordDigest::costs() const
{
    const Argon2idParts parts = partsOf(phc_);
    return {parts.memoryKiB, parts.passes};
}

} // namespace keywarden
