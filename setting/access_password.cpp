// SPDX-License-Identifier: MIT
#include "setting/access_password.h"

#include "base/error.h"
#include "base/file_descriptor.h"
#include "setting/argon2id.h"
#include "setting/setting_place.h"

#include <QFile>
#include <QSettings>

#include <array>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

namespace keywarden {
namespace {

QString unusable(const QString& source, const QString& problem)
{
    return QStringLiteral("The access password setting %1 in %2 is unusable: %3")
        .arg(QLatin1String(settingKey), source, problem);
}

std::string nameOf(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

[[noreturn]] void refuse(const QString& source, const std::string& problem)
{
    throw Error(unusable(source, QString::fromStdString(problem)));
}

[[noreturn]] void refuseFor(const QString& source, const QString& what, int error)
{
    throw Error(unusable(source, QStringLiteral("%1: %2").arg(what, systemReason(error))));
}

// The value of the key as QSettings gives it: a value with commas outside quotes comes as a
// list, whose items are joined back with commas (the costs of an unquoted digest string).
std::optional<QByteArray> valueOf(QSettings& settings, const QString& source)
{
    const QVariant value = settings.value(QLatin1String(settingKey));
    if (settings.status() != QSettings::NoError)
        throw Error(unusable(source, QStringLiteral("the file is not a valid INI file")));
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(',')).toUtf8();
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return value.toString().toUtf8();
}

// The content of keywarden/keywarden.conf in one configuration folder, or nothing when there
// is no such file. Each folder and the file are opened once, the file without waiting on a FIFO
// or taking a terminal, and what those descriptors hold is what is checked and read, so nothing
// can be swapped in between. A link at `keywarden` or at the file is followed: the place it
// leads to is the one checked, and a link at `keywarden` must be the user's or root's.
std::optional<QByteArray> settingValue(const AccessPasswordDigest::ConfigDir& dir,
                                       const QString& path)
{
    const Trust trust{::geteuid(), dir.systemWide, false};
    FileDescriptor config{
        ::open(QFile::encodeName(dir.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (config.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        refuseFor(path,
                  QStringLiteral("the file cannot be read: its configuration folder cannot "
                                 "be opened"),
                  errno);
    }
    struct stat status {};
    if (::fstat(config.fd, &status) != 0)
        refuseFor(path, QStringLiteral("its configuration folder cannot be examined"), errno);
    if (auto problem = untrustedConfigFolder(status, nameOf(dir.path), trust))
        refuse(path, *problem);

    const QString folderPath = dir.path + QLatin1Char('/') + QLatin1String(settingFolderName);
    if (::fstatat(config.fd, settingFolderName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        refuseFor(path, QStringLiteral("its folder cannot be examined"), errno);
    }
    if (S_ISLNK(status.st_mode))
        if (auto problem = untrustedLink(status, nameOf(folderPath), trust))
            refuse(path, *problem);
    FileDescriptor folder{
        ::openat(config.fd, settingFolderName, O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt; // a link to nothing, or no folder: passed over
        refuseFor(path, QStringLiteral("the file cannot be read: its folder cannot be opened"),
                  errno);
    }
    if (::fstat(folder.fd, &status) != 0)
        refuseFor(path, QStringLiteral("its folder cannot be examined"), errno);
    if (auto problem = untrustedFolder(status, nameOf(folderPath), trust))
        refuse(path, *problem);
    const uid_t folderOwner = status.st_uid;

    struct stat name {};
    const bool named = ::fstatat(folder.fd, settingFileName, &name, AT_SYMLINK_NOFOLLOW) == 0;
    FileDescriptor file{
        ::openat(folder.fd, settingFileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
        const int error = errno;
        if (error == ENOENT && named && S_ISLNK(name.st_mode))
            refuse(path, "the file is a link to nothing");
        if (error == ENOENT)
            return std::nullopt;
        refuseFor(path, QStringLiteral("the file cannot be read"), error);
    }
    if (::fstat(file.fd, &status) != 0)
        refuseFor(path, QStringLiteral("the file cannot be examined"), errno);
    const bool isLink = named && S_ISLNK(name.st_mode);
    if (auto problem = untrustedFile(status, nameOf(path), isLink, folderOwner, trust))
        refuse(path, *problem);
    return settingValueIn(file.fd, path);
}

std::optional<QByteArray> deliveredValue(const QString& source)
{
    const QString name = QLatin1String(AccessPasswordDigest::deliveredSetting);
    if (!QFile::exists(name))
        throw Error(unusable(source, QStringLiteral("the program was built without it")));
    QSettings delivered(name, QSettings::IniFormat);
    return valueOf(delivered, source);
}

} // namespace

std::optional<QByteArray> settingValueIn(int fd, const QString& source)
{
    // QSettings keeps what it read of a file under the file's name for the life of the process,
    // and gives it again for that name while size and time of change agree. Descriptor numbers
    // are taken again once closed, so each read goes through a number above the last one read,
    // starting over only once the numbers run out (the descriptor limit, 1024 as a rule).
    static std::atomic<int> lastNumber = 2;
    FileDescriptor copy{::fcntl(fd, F_DUPFD_CLOEXEC, lastNumber.load() + 1)};
    if (copy.fd < 0 && errno == EINVAL)
        copy.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy.fd < 0)
        refuseFor(source, QStringLiteral("the file cannot be read"), errno);
    lastNumber = copy.fd;
    std::optional<QByteArray> value;
    {
        QSettings settings(QString::fromStdString(pathThrough(copy.fd)), QSettings::IniFormat);
        value = valueOf(settings, source);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        refuseFor(source, QStringLiteral("the file cannot be examined"), errno);
    if (status.st_size > maxSettingFileBytes)
        throw Error(unusable(source, QStringLiteral("the file grew past %1 bytes while it was read")
                                         .arg(maxSettingFileBytes)));
    return value;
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
        const QString path =
            QFile::decodeName(settingPathIn(QFile::encodeName(dir.path).toStdString()).c_str());
        if (auto value = settingValue(dir, path))
            return fromSetting(*value, path);
    }
    const QString delivered = QStringLiteral("the program's delivered setting");
    if (auto value = deliveredValue(delivered))
        return fromSetting(*value, delivered);
    throw Error(
        unusable(delivered, QStringLiteral("it holds no %1").arg(QLatin1String(settingKey))));
}

AccessPasswordDigest AccessPasswordDigest::fromSetting(const QByteArray& value,
                                                       const QString& source)
{
    const auto parsed = parseArgon2id(value);
    if (const auto* problem = std::get_if<QString>(&parsed))
        throw Error(unusable(source, *problem));
    return AccessPasswordDigest(value);
}

namespace {

// The parts of a string that fromSetting took in.
Argon2idParts partsOf(const QByteArray& phc)
{
    return std::get<Argon2idParts>(parseArgon2id(phc));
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
