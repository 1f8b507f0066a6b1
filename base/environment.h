// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>

namespace keywarden {

// Set to something: the toolkit and libdbus take an empty value for an unset one.
inline bool isSetInEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace keywarden
