// SPDX-License-Identifier: MIT
#include "tools/password_entry.h"

#include "base/characters.h"
#include "base/secret_text.h"
#include "process/hardening.h"

#include <QString>
#include <QStringDecoder>

#include <sodium.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <termios.h>
#include <unistd.h>

namespace keywarden {

namespace {

const char* programName = "keywarden";

constexpr const char* tooLong =
    "the password is longer than the 20 characters that the password box holds";

// The terminal's settings from before echo was turned off, for a signal that comes at a prompt.
volatile sig_atomic_t echoOff = 0;
termios terminalBeforePrompt{};

extern "C" void restoreEchoAndEnd(int signal)
{
    if (echoOff) {
        // What was typed of the entry is dropped first, so that neither the echo, once it is back
        // on, nor the next program to read the terminal (the shell) gets any of it.
        ::tcflush(STDIN_FILENO, TCIFLUSH);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforePrompt);
    }
    if (::write(STDERR_FILENO, "\n", 1) < 0) {
        // Nothing to be done about it in a handler; the end comes all the same.
    }
    // The handler was reset on entry: the signal now ends the process as it would have.
    ::raise(signal);
}

// What interrupts a prompt: Ctrl+C, Ctrl+\ (quit), a hang-up, a termination.
constexpr std::array promptSignals{SIGINT, SIGQUIT, SIGHUP, SIGTERM};

void catchPromptSignals(std::array<struct sigaction, promptSignals.size()>& previous)
{
    struct sigaction restore {};
    restore.sa_handler = restoreEchoAndEnd;
    restore.sa_flags = SA_RESETHAND;
    sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < promptSignals.size(); ++i) {
        ::sigaction(promptSignals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) // as under nohup: stay deaf to it
            ::sigaction(promptSignals[i], &restore, nullptr);
    }
}

void releasePromptSignals(const std::array<struct sigaction, promptSignals.size()>& previous)
{
    for (std::size_t i = 0; i < promptSignals.size(); ++i)
        ::sigaction(promptSignals[i], &previous[i], nullptr);
}

// The reason the password box could not take this password, or nullptr.
const char* refusal(const SecretLine& line)
{
    if (line.ended)
        fail("no password was given");
    if (line.size == 0)
        return "the password is empty";
    if (line.tooLong)
        return tooLong;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(line.bytes.data(), qsizetype(line.size)));
    const char* reason = nullptr;
    if (decoder.hasError())
        reason = "the password is not valid UTF-8 text";
    else if (characterCount(text) > maxPasswordCharacters)
        reason = tooLong;
    else
        for (QChar c : text)
            if (c.category() == QChar::Other_Control)
                reason = "the password holds a control character, which cannot be typed";
    wipeText(text);
    return reason;
}

} // namespace

void startTool(const CommandLine& line, int argc, char** argv)
{
    programName = line.program;
    hardenProcess(line.program);
    takeCommandLine(line, argc, argv);
    if (sodium_init() < 0)
        fail("the cryptography library cannot be initialised");
}

void failWith(const char* format, ...)
{
    std::fprintf(stderr, "%s: ", programName);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputs("\n", stderr);
    std::exit(1);
}

void fail(const char* message)
{
    failWith("%s", message);
}

void SecretLine::wipe()
{
    sodium_memzero(bytes.data(), bytes.size());
    size = 0;
}

bool SecretLine::operator==(const SecretLine& other) const
{
    return size == other.size && sodium_memcmp(bytes.data(), other.bytes.data(), size) == 0;
}

void readLine(SecretLine& line)
{
    char c = 0;
    bool any = false;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        if (line.size < line.bytes.size())
            line.bytes[line.size++] = c;
        else
            line.tooLong = true;
    }
    line.ended = !any;
    c = 0;
}

bool answeredYes()
{
    SecretLine answer;
    readLine(answer);
    const std::string_view reply(answer.bytes.data(), answer.size);
    return reply == "y" || reply == "Y" || reply == "yes" || reply == "Yes" || reply == "YES";
}

void prompt(const char* text, SecretLine& line)
{
    if (!::isatty(STDIN_FILENO)) {
        readLine(line);
        return;
    }
    if (::tcgetattr(STDIN_FILENO, &terminalBeforePrompt) != 0)
        fail("the terminal's settings cannot be read, so echo cannot be turned off");
    std::array<struct sigaction, promptSignals.size()> previous{};
    catchPromptSignals(previous);
    termios quiet = terminalBeforePrompt;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    echoOff = 1;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        echoOff = 0;
        fail("echo cannot be turned off on the terminal");
    }
    // Only now: what is typed once the prompt shows is not echoed, nor dropped by the flush.
    std::fputs(text, stderr);
    std::fflush(stderr);
    readLine(line);
    const bool restored = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminalBeforePrompt) == 0;
    echoOff = 0;
    releasePromptSignals(previous);
    std::fputs("\n", stderr);
    if (!restored)
        fail("the terminal's echo cannot be turned back on (try the command reset)");
}

void readNewPassword(SecretLine& entry, const char* firstPrompt)
{
    static SecretLine again;
    prompt(firstPrompt, entry);
    if (const char* reason = refusal(entry))
        fail(reason);
    prompt("The same password again: ", again);
    if (again.ended)
        fail("the second entry is missing: the input ended after the first; nothing was written");
    const bool same = entry == again;
    again.wipe();
    if (!same)
        fail("the two passwords differ; nothing was written");
}

} // namespace keywarden
