// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <sodium.h>

#include <cstddef>

namespace keywarden {

// Overwrites a secret text's characters where they lie, then empties it. The text must hold its
// characters alone (a copy of its own, not a share of another's), or the wipe would reach a
// copy made for it rather than them.
inline void wipeText(QString& text)
{
    if (!text.isEmpty())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace keywarden
