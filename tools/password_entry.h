// SPDX-License-Identifier: MIT
#pragma once

// What the command-line tools share: the start of main, the one-line failure, and the entry of a
// new password at a terminal (twice, without echo) or from standard input (two lines).

#include "process/command_line.h"

#include <array>
#include <cstddef>

namespace keywarden {

// Hardens the process, takes the command line and readies libsodium; failWith's lines are then
// prefixed with the line's program name. First thing in a tool's main.
void startTool(const CommandLine& line, int argc, char** argv);

// Every refusal and failure ends here: one line naming what failed, and status 1.
[[noreturn]] void failWith(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fail(const char* message);

// What the password box can hold.
inline constexpr int maxPasswordCharacters = 20;

// A line of secret input in a buffer of our own, wiped when it goes. Keep one in static storage,
// so that its wipe runs also when a refusal leaves through std::exit.
struct SecretLine {
    static constexpr std::size_t capacity = 256;
    std::array<char, capacity> bytes{};
    std::size_t size = 0;
    bool tooLong = false;
    bool ended = false; // no line at all: end of input

    SecretLine() = default;
    SecretLine(const SecretLine&) = delete;
    SecretLine& operator=(const SecretLine&) = delete;
    ~SecretLine() { wipe(); }
    void wipe();
    // The same bytes, the whole line.
    bool operator==(const SecretLine& other) const;
};

// One line from standard input, its newline dropped; what goes past the buffer sets tooLong.
void readLine(SecretLine& line);

// Reads the answer to a yes-or-no question from standard input: y, Y, yes, Yes or YES is yes,
// anything else (an empty line, the end of input) no.
bool answeredYes();

// Shows `text` on standard error and reads one line with echo off, when standard input is a
// terminal (the echo comes back also on Ctrl+C, Ctrl+\, a hang-up or a termination); else one
// line from standard input.
void prompt(const char* text, SecretLine& line);

// The new password, asked twice; ends the process with the reason when the first entry is one the
// password box could not take, or the second is missing or not the same whole line.
void readNewPassword(SecretLine& entry, const char* firstPrompt = "New access password: ");

} // namespace keywarden
