// SPDX-License-Identifier: MIT
#pragma once

namespace keywarden {

// The process's exit status for each way the program can end.
enum ExitStatus : int {
    Ended = 0,       // Exit pressed, or the access window closed
    Failed = 1,      // an error, after its report
    TriesSpent = 2,  // the third refused entry
    UsageError = 64, // an argument that the program does not take (EX_USAGE of sysexits.h)
};

} // namespace keywarden
