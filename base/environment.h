// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>

namespace keywarden {

// The value of an environment variable, or null when it is unset or empty: the toolkit and
// libdbus take an empty value for an unset one, and so does the program.
inline const char* environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace keywarden
