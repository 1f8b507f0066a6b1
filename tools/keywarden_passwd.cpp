// SPDX-License-Identifier: MIT
// keywarden-passwd: prepares the access password setting for the user. It reads the new password
// twice, without echo from the terminal (from standard input when that is not a terminal), and
// writes its Argon2id digest, never the password, to the user's keywarden/keywarden.conf.

#include "app/command_line.h"
#include "app/hardening.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QString>
#include <QStringDecoder>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int maxPasswordCharacters = 20; // what the password box can hold
constexpr std::size_t lineCapacity = 256;

// A line of secret input in a buffer of our own, wiped when it goes.
struct SecretLine {
    std::array<char, lineCapacity> bytes{};
    std::size_t size = 0;
    bool tooLong = false;
    bool ended = false; // no line at all: end of input

    ~SecretLine() { sodium_memzero(bytes.data(), bytes.size()); }
    bool operator==(const SecretLine& other) const
    {
        return size == other.size && sodium_memcmp(bytes.data(), other.bytes.data(), size) == 0;
    }
};

[[noreturn]] void fail(const char* message)
{
    std::fprintf(stderr, "keywarden-passwd: %s\n", message);
    std::exit(1);
}

// The terminal's settings from before echo was turned off, for a signal that comes at a prompt.
volatile sig_atomic_t echoOff = 0;
termios terminalBeforePrompt{};

extern "C" void restoreEchoAndEnd(int signal)
{
    if (echoOff)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforePrompt);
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

// Tells that an existing setting file is replaced; on a terminal, asks first.
void confirmReplacing(const QByteArray& path)
{
    if (!QFileInfo::exists(QFile::decodeName(path)) &&
        !QFileInfo(QFile::decodeName(path)).isSymLink())
        return;
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "keywarden-passwd: the new password replaces the setting in %s\n",
                     path.constData());
        return;
    }
    std::fprintf(stderr,
                 "keywarden-passwd: %s holds an access password setting already; "
                 "replace it? [y/N] ",
                 path.constData());
    std::fflush(stderr);
    SecretLine answer;
    readLine(answer);
    const std::string_view reply(answer.bytes.data(), answer.size);
    if (reply != "y" && reply != "Y" && reply != "yes" && reply != "Yes" && reply != "YES")
        fail("the setting is kept; nothing was written");
}

// The reason the password box could not take this password, or nullptr.
const char* refusal(const SecretLine& line)
{
    if (line.ended)
        fail("no password was given");
    if (line.size == 0)
        return "the password is empty";
    if (line.tooLong)
        return "the password is longer than the 20 characters that the password box holds";
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(line.bytes.data(), qsizetype(line.size)));
    const char* reason = nullptr;
    if (decoder.hasError())
        reason = "the password is not valid UTF-8 text";
    else if (text.size() > maxPasswordCharacters)
        reason = "the password is longer than the 20 characters that the password box holds";
    else
        for (QChar c : text)
            if (c.category() == QChar::Other_Control)
                reason = "the password holds a control character, which cannot be typed";
    if (!text.isEmpty())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    return reason;
}

QString settingFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/keywarden");
}

QByteArray settingPath(const QString& folder)
{
    return QFile::encodeName(folder) + "/keywarden.conf";
}

void writeSetting(const QString& folder, const char* digest)
{
    if (!QDir().mkpath(QFileInfo(folder).path()))
        fail("the configuration folder cannot be created");
    const QByteArray folderPath = QFile::encodeName(folder);
    if (::mkdir(folderPath.constData(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "keywarden-passwd: cannot create %s: %s\n", folderPath.constData(),
                     std::strerror(errno));
        std::exit(1);
    }
    const QByteArray path = settingPath(folder);
    QByteArray temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    if (fd < 0) {
        std::fprintf(stderr, "keywarden-passwd: cannot write in %s: %s\n", folderPath.constData(),
                     std::strerror(errno));
        std::exit(1);
    }
    // Quoted, so that the commas of the digest string do not read as a list.
    const QByteArray content = QByteArray("[General]\nAccessPassword=\"") + digest + "\"\n";
    const bool written =
        ::write(fd, content.constData(), std::size_t(content.size())) == ssize_t(content.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.constData(), path.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        std::fprintf(stderr, "keywarden-passwd: cannot write %s: %s\n", path.constData(),
                     std::strerror(error));
        std::exit(1);
    }
    std::printf("keywarden-passwd: the access password setting is written to %s\n",
                path.constData());
}

} // namespace

constexpr keywarden::CommandLine commandLine{
    "keywarden-passwd",
    "Usage: keywarden-passwd [--help | --version]\n"
    "Sets the access password of keywarden: reads the new password twice, without echo from a\n"
    "terminal (from standard input, one line each, when that is not a terminal), and writes only\n"
    "its Argon2id digest to keywarden/keywarden.conf in the user's configuration folder\n"
    "($XDG_CONFIG_HOME, else ~/.config), replacing the setting there (after asking, on a\n"
    "terminal). Exit status: 0 when the setting is written, 1 when the password is refused or\n"
    "nothing could be written, 64 for an argument it does not take.\n",
};

int main(int argc, char** argv)
{
    keywarden::hardenProcess("keywarden-passwd");
    keywarden::takeCommandLine(commandLine, argc, argv);
    if (sodium_init() < 0)
        fail("the cryptography library cannot be initialised");

    // Static, so that the wiping destructors run also when a refusal leaves through std::exit.
    static SecretLine first, second;
    const QString folder = settingFolder();
    confirmReplacing(settingPath(folder));
    prompt("New access password: ", first);
    if (const char* reason = refusal(first))
        fail(reason);
    prompt("The same password again: ", second);
    if (second.ended)
        fail("the second entry is missing: the input ended after the first; nothing was written");
    if (!(first == second))
        fail("the two passwords differ; nothing was written");

    std::array<char, crypto_pwhash_STRBYTES> digest{};
    if (crypto_pwhash_str(digest.data(), first.bytes.data(), first.size,
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        fail("there is not enough memory to digest the password");

    writeSetting(folder, digest.data());
    return 0;
}
