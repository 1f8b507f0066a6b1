// SPDX-License-Identifier: MIT
#pragma once

namespace keywarden {

// From now on every block the process frees is wiped first. Built into the program only, and
// not into the sanitizer build (KEYWARDEN_WIPES_FREED_MEMORY says which).
void startWipingFreedMemory();

} // namespace keywarden
