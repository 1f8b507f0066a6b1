// SPDX-License-Identifier: MIT
#pragma once

// The Argon2id costs a new access password is digested with. A sealed note can be attacked
// through the setting's digest as well as through its own scrypt (age -p's 2^18: 256 MiB), so a
// guess at the digest must cost at least as much: the same 256 MiB, and 5 passes over it, which
// take at least the time age's scrypt takes on the same machine (BENCHMARKS.md). The program's
// limits on a setting take them.

#include <sodium.h>

#include <cstddef>

namespace keywarden {

inline constexpr unsigned long long newDigestPasses = 5;
inline constexpr std::size_t newDigestMemoryBytes = std::size_t(256) << 20;

} // namespace keywarden
