// SPDX-License-Identifier: MIT
#include "process/command_line.h"

#include "base/exit_status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace keywarden {
namespace {

// Settles the command line by ending the process or returning: refuse never comes back, so
// takeCommandLine runs on past each check only when it has passed.
[[noreturn]] void refuse(const CommandLine& line, const char* argument, const char* why)
{
    std::fprintf(stderr, "%s: %s \"%s\"; it takes no arguments but --help or --version\n",
                 line.program, why, argument);
    std::exit(UsageError);
}

} // namespace

void takeCommandLine(const CommandLine& line, int argc, char** argv)
{
    if (argc < 2)
        return;
    const char* first = argv[1];
    const bool help = std::strcmp(first, "--help") == 0;
    const bool version = std::strcmp(first, "--version") == 0;
    // A lone "-" is called an unexpected argument, "-x" an unknown option.
    if (!help && !version)
        refuse(line, first,
               first[0] == '-' && first[1] != '\0' ? "unknown option" : "unexpected argument");
    if (argc > 2)
        refuse(line, argv[2], "unexpected argument");
    // Cleared so that a stale error is not reported as the reason for a failed write.
    errno = 0;
    if (help)
        std::fputs(line.help, stdout);
    else
        std::printf("%s %s\n", line.program, KEYWARDEN_VERSION);
    // Output may sit in stdio's buffer until flushed, so a full disk can first show here; ferror
    // catches a write that failed earlier.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        std::exit(Ended);
    // Saved first, as the fprintf below may change errno.
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write the answer to %s to standard output: %s\n", line.program,
                 first, error ? std::strerror(error) : "the write failed");
    std::exit(Failed);
}

} // namespace keywarden
