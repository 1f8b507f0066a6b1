// SPDX-License-Identifier: MIT
// keywarden-seal: seals a notes file in the age format with the access password, so that the
// note on disk opens only with the password that opens the information window; seals one again
// after the password changed, and opens one to standard output.

#include "base/error.h"
#include "base/exit_status.h"
#include "base/secret_text.h"
#include "notes/sealed_note.h"
#include "setting/access_password.h"
#include "setting/argon2id.h"
#include "tools/password_entry.h"
#include "tools/whole_file.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using keywarden::fail;
using keywarden::failWith;

namespace {

// startTool answers --help and --version from this, and refuseArguments takes the program name
// from it, so both speak under the same name.
constexpr keywarden::CommandLine commandLine{
    "keywarden-seal",
    "Usage: keywarden-seal [--armor] PLAIN SEALED\n"
    "       keywarden-seal --reseal [--armor] SEALED\n"
    "       keywarden-seal --open SEALED\n"
    "       keywarden-seal --help | --version\n"
    "Seals the notes file PLAIN into SEALED in the age format (age -p), with the access password\n"
    "of keywarden, so that the one password opens both; --armor writes it as text. The password\n"
    "is read twice, without echo from a terminal (from standard input, one line each, when that\n"
    "is not a terminal), and must be the one the access password setting accepts. An existing\n"
    "SEALED is replaced only after a yes at a terminal. --reseal seals SEALED again after the\n"
    "access password changed: the old password, then the new one twice. --open writes the plain\n"
    "note to standard output. PLAIN is left as it was. Exit status: 0 when done, 1 when a\n"
    "password is refused or a file cannot be read or written, 64 for arguments it does not take.\n",
};

enum class Action { Seal, Reseal, Open };

// Filled by requestOf only, which ends the program on a command line that does not fit. plain
// stays empty except for Seal, and armored is never true together with Open.
struct Request {
    Action action = Action::Seal;
    bool armored = false;
    std::string plain;  // Seal: the note to seal
    std::string sealed; // the sealed note written, sealed again or opened
};

// Ends the program with the usage status, apart from the failures of the work itself, which go
// through fail and failWith. It does not return, so requestOf goes on after a call without an
// else.
[[noreturn]] void refuseArguments(const char* why, const char* argument)
{
    std::fprintf(stderr, "%s: %s \"%s\"; see keywarden-seal --help\n", commandLine.program, why,
                 argument);
    std::exit(keywarden::UsageError);
}

// The command line after the first check: --help and --version are answered by startTool.
Request requestOf(int argc, char** argv)
{
    Request request;
    std::array<std::string, 2> files;
    int fileCount = 0;
    // options turns false at the first "--"; from then on each argument is a file name, a second
    // "--" included. So "-- -note out.age" seals a file named -note.
    bool reseal = false, open = false, options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The order of the branches matters: options are tried before files. A lone "-" is one
        // character long, so it passes the option test and is taken as a file name, not as
        // standard input. An empty argument is refused even after "--".
        if (options && argument == "--")
            options = false;
        else if (options && argument == "--armor")
            request.armored = true;
        else if (options && argument == "--reseal")
            reseal = true;
        else if (options && argument == "--open")
            open = true;
        else if (options && argument.size() > 1 && argument[0] == '-')
            refuseArguments("unknown option", argv[i]);
        else if (fileCount == int(files.size()) || argument.empty())
            refuseArguments("unexpected argument", argv[i]);
        else
            files[std::size_t(fileCount++)] = argument;
    }
    // Checked after the loop, so that the options may stand in any order and between the files.
    if (reseal && open)
        refuseArguments("--open does not go with", "--reseal");
    if (open && request.armored)
        refuseArguments("--open does not go with", "--armor");
    const int wanted = reseal || open ? 1 : 2;
    // The loop already refuses a third file, so too many can only mean two where one is wanted:
    // "--reseal a b" names b. Too few names the last argument: "a.txt" alone gives a count of 1
    // against 2 and names a.txt. With no arguments at all, argv's last entry would be the path the
    // program was started by, so the plain name is given instead.
    if (fileCount != wanted)
        refuseArguments(
            fileCount < wanted ? "a file is missing after" : "one file only is taken, not also",
            fileCount < wanted ? (argc > 1 ? argv[argc - 1] : "keywarden-seal") : files[1].c_str());
    request.action = reseal ? Action::Reseal : open ? Action::Open : Action::Seal;
    if (request.action == Action::Seal) {
        request.plain = files[0];
        request.sealed = files[1];
    } else {
        request.sealed = files[0];
    }
    return request;
}

// A file's bytes, in memory of their own: a plain note is the secret itself.
keywarden::SecretBytes readWhole(const std::string& path)
{
    // Opened first and looked at through the descriptor, so that the type and the size are those
    // of the very file that is read, even if the path comes to name another one. The leading :: is
    // needed to reach the system call, as this namespace has an open of its own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0)
        failWith("cannot read %s: %s", path.c_str(), std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        failWith("cannot read %s: it is not a file", path.c_str());
    // The size is taken once. Bytes added to the file later are not read, a file that shrinks is
    // an error below rather than a note with a false tail, and an empty file skips the loop and
    // gives empty bytes.
    keywarden::SecretBytes bytes(qsizetype(status.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A read may return fewer bytes than asked for, so each one goes on at done and asks only
        // for the rest.
        const ssize_t n = ::read(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failWith("cannot read %s: %s", path.c_str(), std::strerror(errno));
        if (n == 0)
            failWith("cannot read %s: it grew shorter while it was read", path.c_str());
        done += n;
    }
    ::close(fd);
    return bytes;
}

// The result is a second copy of the password, which wiping the line does not reach; the caller
// has to clear it with wipeText.
QString textOf(const keywarden::SecretLine& line)
{
    return QString::fromUtf8(line.bytes.data(), qsizetype(line.size));
}

// A view and no copy: it holds only as long as the line lives and is not wiped.
QByteArrayView bytesOf(const keywarden::SecretLine& line)
{
    return {line.bytes.data(), qsizetype(line.size)};
}

// The access password as the program judges it, refused as a sealing password when it is the
// delivered one, which everyone who has the program knows.
keywarden::AccessPasswordDigest accessSetting()
{
    // Read with no configuration folders at all, the setting is the delivered one, which makes it
    // the value to compare with. A setting that cannot be read throws, and its message becomes the
    // tool's own.
    try {
        const auto setting = keywarden::AccessPasswordDigest::fromSettings();
        if (setting == keywarden::AccessPasswordDigest::fromConfigDirs({}))
            fail("the access password is still the delivered one, which everyone who has "
                 "keywarden knows, so a note sealed with it would not be private; set your own "
                 "with keywarden-passwd first; nothing was written");
        return setting;
    } catch (const keywarden::Error& error) {
        failWith("%s", error.what());
    }
}

// Run before sealing by seal and reseal. Without it a note could be sealed with a password that
// the access window refuses, and the program could then never open it.
void requireAccessPassword(const keywarden::AccessPasswordDigest& setting,
                           const keywarden::SecretLine& password)
{
    // The copy is wiped on both ways out, and before failWith, which does not come back to do it.
    QString text = textOf(password);
    bool accepted = false;
    try {
        accepted = setting.accepts(text);
    } catch (const keywarden::Error& error) {
        keywarden::wipeText(text);
        failWith("%s", error.what());
    }
    keywarden::wipeText(text);
    if (!accepted)
        fail("this is not the access password (the access password setting does not accept "
             "it), so keywarden could not open the note; seal it with the access password, or "
             "set a new one with keywarden-passwd first; nothing was written");
}

// What age -p seals with, and so this tool: scrypt's 2^18 KiB.
constexpr std::size_t sealMemoryBytes = std::size_t(1024) << keywarden::defaultWorkFactor;
// With the work factor of 18 the seal takes 1024 << 18 = 268435456 bytes, or 262144 KiB. Raising
// that factor, or lowering the digest's memory, past the point where the digest is the cheaper one
// to guess at stops the build here.
static_assert(keywarden::newDigestMemoryBytes >= sealMemoryBytes,
              "a new digest costs a guess at least the memory that the seal costs");

// With the note sealed, a guess can be tried on the setting's digest as well as on the note.
// The costs keywarden-passwd writes were measured to take at least the seal's memory and time.
void warnIfDigestWeaker(const keywarden::AccessPasswordDigest& setting)
{
    // Both costs have to reach the mark: more passes do not make up for less memory, nor the other
    // way round. The setting gives its memory in KiB, so the constant is brought from bytes to KiB
    // first.
    const auto costs = setting.costs();
    const quint64 wantedKiB = keywarden::newDigestMemoryBytes / 1024;
    if (costs.memoryKiB >= wantedKiB && costs.passes >= keywarden::newDigestPasses)
        return;
    // Only a warning: the sealing goes on with the password that was accepted.
    std::fprintf(stderr,
                 "keywarden-seal: warning: the access password setting's digest (Argon2id, %llu "
                 "KiB, %llu passes) costs a guess less than the seal (scrypt, %zu KiB), so "
                 "whoever has both files would try guesses on the setting; to make it as costly "
                 "(%llu KiB, %llu passes), run keywarden-passwd again with the same password\n",
                 static_cast<unsigned long long>(costs.memoryKiB),
                 static_cast<unsigned long long>(costs.passes), sealMemoryBytes / 1024,
                 static_cast<unsigned long long>(wantedKiB),
                 static_cast<unsigned long long>(keywarden::newDigestPasses));
}

// lstat does not follow a link, so a link that leads nowhere counts as existing. confirmReplacing
// then asks about it, and replacedFile refuses it later, when its stat fails.
bool exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// The file a replacement writes: the one a link leads to, so that the link stays.
std::string replacedFile(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        failWith("cannot replace %s: %s; nothing was written", path.c_str(), std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        failWith("%s is not a file, so it is not replaced; nothing was written", path.c_str());
    std::array<char, PATH_MAX> resolved{};
    if (!::realpath(path.c_str(), resolved.data()))
        failWith("cannot replace %s: %s; nothing was written", path.c_str(), std::strerror(errno));
    return resolved.data();
}

// Asked before any password, as keywarden-passwd does: without a terminal to answer on, an
// existing file is kept.
keywarden::Existing confirmReplacing(const std::string& path)
{
    // The answer is kept until the write, with the password entry and the sealing in between, and
    // writeWholeFile is told which of the two cases was agreed to.
    if (!exists(path))
        return keywarden::Existing::Refused;
    if (!::isatty(STDIN_FILENO))
        failWith("%s is there already; it is replaced only after a yes at a terminal (or remove "
                 "it first); nothing was written",
                 path.c_str());
    std::fprintf(stderr, "keywarden-seal: %s is there already; replace it? [y/N] ", path.c_str());
    std::fflush(stderr);
    if (!keywarden::answeredYes())
        failWith("%s is kept; nothing was written", path.c_str());
    return keywarden::Existing::Replaced;
}

[[noreturn]] void failSealing(const std::string& path, const keywarden::SealError& error)
{
    failWith("%s: %s", path.c_str(), error.what());
}

void sealInto(const std::string& path, const keywarden::SecretBytes& plain,
              const keywarden::SecretLine& password, bool armored, keywarden::Existing existing)
{
    // The whole sealed note is made in memory before the file is touched, so a failure to seal
    // leaves the old one as it was.
    QByteArray sealed;
    try {
        sealed = keywarden::seal(plain.view(), bytesOf(password), keywarden::defaultWorkFactor,
                                 armored ? keywarden::SealedForm::Armored
                                         : keywarden::SealedForm::Binary);
    } catch (const keywarden::SealError& error) {
        failSealing(path, error);
    }
    // The link is resolved only for a replacement; for a new file there is nothing to resolve, and
    // replacedFile would fail on the missing path.
    keywarden::writeWholeFile(existing == keywarden::Existing::Replaced ? replacedFile(path) : path,
                              sealed, existing, "nothing was changed");
}

keywarden::SecretBytes opened(const std::string& path, const keywarden::SecretLine& password)
{
    const auto sealed = readWhole(path);
    // Checked before opening, so that a plain file is told apart from a damaged note or a wrong
    // password.
    if (!keywarden::isSealed(sealed.view()))
        failWith("%s is not a sealed note: it does not begin as the age format does", path.c_str());
    try {
        return keywarden::openSealed(sealed.view(), bytesOf(password));
    } catch (const keywarden::SealError& error) {
        failSealing(path, error);
    }
}

void seal(const Request& request)
{
    // The setting, the plain note and the question of replacing come before the password, so that
    // a run that cannot succeed ends before anything is typed.
    const auto setting = accessSetting();
    // Static, since std::exit destroys static objects but not the locals of the functions it
    // leaves.
    static auto plain = readWhole(request.plain);
    if (keywarden::isSealed(plain.view()))
        failWith("%s is sealed already; to seal it with a new password, use keywarden-seal "
                 "--reseal; nothing was written",
                 request.plain.c_str());
    const keywarden::Existing existing = confirmReplacing(request.sealed);
    static keywarden::SecretLine password;
    keywarden::readNewPassword(password, "Access password: ");
    requireAccessPassword(setting, password);
    warnIfDigestWeaker(setting);
    sealInto(request.sealed, plain, password, request.armored, existing);
    std::printf("keywarden-seal: %s is sealed into %s; %s itself is still there, in the clear\n",
                request.plain.c_str(), request.sealed.c_str(), request.plain.c_str());
}

void reseal(const Request& request)
{
    // The old password is not held against the setting, which has changed since; only opening the
    // note can prove it. That happens before the new one is asked for, so a wrong old password
    // ends the run early. The plain note stays in memory and is written to no file.
    const auto setting = accessSetting();
    static keywarden::SecretLine old, password;
    keywarden::prompt("The password the note is sealed with: ", old);
    if (old.ended)
        fail("no password was given");
    static auto plain = opened(request.sealed, old);
    old.wipe();
    keywarden::readNewPassword(password, "Access password: ");
    requireAccessPassword(setting, password);
    // The new form follows --armor alone and not the form the note had: an armored note sealed
    // again without it becomes binary.
    warnIfDigestWeaker(setting);
    // Asking for it by name is the yes to its replacement.
    sealInto(request.sealed, plain, password, request.armored, keywarden::Existing::Replaced);
    std::printf("keywarden-seal: %s is sealed again with the access password\n",
                request.sealed.c_str());
}

// The setting is not consulted, so a note still opens with the password it was sealed with after
// the access password has changed. Unlike seal and reseal, this prints no closing line, which
// would run into the note.
void open(const Request& request)
{
    static keywarden::SecretLine password;
    keywarden::prompt("Password: ", password);
    if (password.ended)
        fail("no password was given");
    static auto plain = opened(request.sealed, password);
    password.wipe();
    // Straight to the descriptor: no copy of the note in a buffer of the standard library.
    qsizetype written = 0;
    // A write may take only a part: if a pipe takes 65536 of 70000 bytes, the next round offers
    // the other 4464.
    while (written < plain.size()) {
        const ssize_t n =
            ::write(STDOUT_FILENO, plain.data() + written, std::size_t(plain.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so it is reported as a full device rather than
        // with a stale error, and does not loop for ever.
        if (n <= 0)
            failWith("cannot write the note to standard output: %s",
                     std::strerror(n < 0 ? errno : ENOSPC));
        written += n;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // --help and --version alone, as every tool answers them; the rest is this tool's own.
    const bool answered =
        argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0);
    // Only the first argument counts here. A --help further along reaches requestOf, which refuses
    // it as an unknown option, or takes it as a file name after "--".
    if (answered && argc > 2)
        refuseArguments("unexpected argument", argv[2]);
    // For this tool's own arguments startTool is given a count of 1, so that it sees none of them
    // and cannot refuse them: "--armor a b" has an argc of 4, which only requestOf gets.
    keywarden::startTool(commandLine, answered ? argc : 1, argv);
    const Request request = requestOf(argc, argv);
    switch (request.action) {
    case Action::Seal:
        seal(request);
        break;
    case Action::Reseal:
        reseal(request);
        break;
    case Action::Open:
        open(request);
        break;
    }
    return 0;
}
