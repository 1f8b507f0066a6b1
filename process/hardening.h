// SPDX-License-Identifier: MIT
#pragma once

namespace keywarden {

// Makes the process non-dumpable and sets its core size limit to 0, soft and hard: no core dump
// can then hold a typed password, and no other process of the same user can read the process's
// memory or attach a debugger to it. On a failure it writes one line naming the call that failed
// and the system's reason to standard error, prefixed with `program`, and ends the process with
// status 1. Called first thing in main, before any window exists or any password is read.
void hardenProcess(const char* program);

} // namespace keywarden
