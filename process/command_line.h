// SPDX-License-Identifier: MIT
#pragma once

namespace keywarden {

// What a program takes on its command line: --help, --version, or nothing.
struct CommandLine {
    const char* program; // the name in messages: "keywarden" or "keywarden-passwd"
    const char* help;    // the answer to --help: a usage line and one paragraph
};

// Answers --help (on standard output) and --version ("PROGRAM 1.0.0.0") and ends the process
// with status 0, or with 1 and a line on standard error when the answer cannot be written; refuses
// any other argument with one line on standard error and status 64. Returns only when there are no
// arguments.
void takeCommandLine(const CommandLine& line, int argc, char** argv);

} // namespace keywarden
