// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace keywarden {

// The value of the setting's key in [General] of the INI file open at `fd`, one that has been
// checked (see untrustedFile), read by QSettings through the descriptor, so that what is read is
// what was checked even if its name now leads elsewhere. Nothing when the key is not there; an
// Error naming `source` when QSettings finds the file not valid INI, or when the file has grown
// past maxSettingFileBytes since its check.
std::optional<QByteArray> settingValueIn(int fd, const QString& source);

// The access password as the program holds it: a salt and the digest of the password under it.
class AccessPasswordDigest {
public:
    AccessPasswordDigest() = default;

    // A configuration directory, the user's own or one for the whole system.
    struct ConfigDir {
        QString path;
        bool systemWide = false;
    };

    // Takes in the setting AccessPassword: the user's keywarden/keywarden.conf under the
    // configuration directory, then the system's, then the delivered one built into the program.
    static AccessPasswordDigest fromSettings();
    // The setting from these configuration directories, in order; the delivered one when none
    // of them holds the key. Each folder and file is opened once and checked through that
    // descriptor before it is read: see the rules in setting/setting_place.h.
    static AccessPasswordDigest fromConfigDirs(const QList<ConfigDir>& configDirs);
    // A setting's value, already read; `source` names where it came from for the report.
    static AccessPasswordDigest fromSetting(const QByteArray& value, const QString& source);

    // Whether the entry is the access password: its UTF-8 bytes digested with the stored salt
    // equal the stored digest. Our copy of the bytes is wiped once judged. A digest that cannot
    // be computed (Argon2id gets too little memory) is no refusal: it raises an Error.
    bool accepts(const QString& entry) const;

    // What one guess at the password costs: Argon2id's memory and passes over it.
    struct Costs {
        quint64 memoryKiB = 0;
        quint64 passes = 0;
    };
    Costs costs() const;

    bool isSet() const { return !phc_.isEmpty(); }
    bool operator==(const AccessPasswordDigest&) const = default;

    static constexpr const char* deliveredSetting = ":/keywarden/keywarden.conf";

private:
    explicit AccessPasswordDigest(QByteArray phc)
        : phc_(std::move(phc))
    {
    }
    QByteArray phc_;
};

} // namespace keywarden
