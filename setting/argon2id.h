// SPDX-License-Identifier: MIT
#pragma once

// The Argon2id string of the setting, as crypto_pwhash_str writes it
// ($argon2id$v=19$m=...,t=...,p=1$salt$digest), read in one place, and the costs a new access
// password is digested with.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <sodium.h>

#include <cstddef>
#include <variant>

namespace keywarden {

// The costs of a new digest. A sealed note can be attacked through the setting's digest as well
// as through its own scrypt (age -p's 2^18: 256 MiB), so a guess at the digest must cost at
// least as much: the same 256 MiB, and 5 passes over it, which take at least the time age's
// scrypt takes on the same machine (BENCHMARKS.md). The limits below take them.
inline constexpr unsigned long long newDigestPasses = 5;
inline constexpr std::size_t newDigestMemoryBytes = std::size_t(256) << 20;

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
static_assert(newDigestPasses >= ArgonCaps::minPasses && newDigestPasses <= ArgonCaps::maxPasses);
static_assert(newDigestMemoryBytes / 1024 >= ArgonCaps::minMemoryKiB &&
              newDigestMemoryBytes / 1024 <= ArgonCaps::maxMemoryKiB);

// The parts of a usable Argon2id string.
struct Argon2idParts {
    quint64 memoryKiB = 0;
    quint64 passes = 0;
    QByteArray salt;
    QByteArray digest;
};

// The parts of the string, or what is wrong with it (a clause for a report: "its salt is not
// valid base64").
std::variant<Argon2idParts, QString> parseArgon2id(QByteArrayView setting);

} // namespace keywarden
