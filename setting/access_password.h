// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace keywarden {

// Limits on a setting, so that a broken or hostile one cannot make the program allocate or
// compute without bound before the first OK. Each is the one that acts on what it names.
struct ArgonCaps {
    // The whole string, as long as libsodium's buffer for one can hold (crypto_pwhash_STRBYTES
    // less its terminating NUL). This is also what holds the salt and the digest: with the
    // shortest costs (m=8,t=1,p=1) and the other part at its least, one of them can take 76
    // base64 characters, that is at most 57 bytes.
    static constexpr int maxSettingChars = 127;
    static constexpr quint64 minMemoryKiB = 8;
    static constexpr quint64 maxMemoryKiB = 1024 * 1024; // 1 GiB
    static constexpr quint64 minPasses = 1;
    static constexpr quint64 maxPasses = 16;
    static constexpr quint64 lanes = 1;
    static constexpr int minSaltBytes = 16;
    static constexpr int minDigestBytes = 16;
};

// The value of the key in section [General] of an INI text, read by QSettings' rules for its
// IniFormat as far as a setting needs them; nothing when the key is not there, and an Error
// naming `source` when the text is not valid INI.
std::optional<QByteArray> iniGeneralValue(QByteArrayView text, QByteArrayView key,
                                          const QString& source);

// What is wrong with an Argon2id string of the form crypto_pwhash_str makes
// ($argon2id$v=19$m=...,t=...,p=1$salt$digest), or nothing when it is usable.
std::optional<QString> argon2idProblem(QByteArrayView setting);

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
    // of them holds the key. Each file is opened once and checked through that descriptor
    // before it is read: see untrustedFile and untrustedFolder in app/setting_place.h.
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

    static constexpr const char* settingKey = "AccessPassword";
    static QString settingFileName(); // keywarden/keywarden.conf
    static constexpr const char* deliveredSetting = ":/keywarden/keywarden.conf";

private:
    explicit AccessPasswordDigest(QByteArray phc)
        : phc_(std::move(phc))
    {
    }
    QByteArray phc_;
};

} // namespace keywarden
