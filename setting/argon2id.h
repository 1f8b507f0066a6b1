// SPDX-License-Identifier: MIT
#pragma once

// The Argon2id costs a new access password is digested with: libsodium's interactive level,
// 2 passes over 64 MiB, which the program's limits on a setting take.

#include <sodium.h>

#include <cstddef>

namespace keywarden {

inline constexpr unsigned long long newDigestPasses = crypto_pwhash_OPSLIMIT_INTERACTIVE;
inline constexpr std::size_t newDigestMemoryBytes = crypto_pwhash_MEMLIMIT_INTERACTIVE;

} // namespace keywarden
