// SPDX-License-Identifier: MIT
// keywarden-passwd: prepares the access password setting for the user. It reads the new password
// twice, without echo from the terminal (from standard input when that is not a terminal), and
// writes its Argon2id digest, never the password, to the user's keywarden/keywarden.conf.

#include "base/file_descriptor.h"
#include "setting/argon2id.h"
#include "setting/setting_place.h"
#include "tools/password_entry.h"
#include "tools/whole_file.h"

#include <QByteArray>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using keywarden::fail;
using keywarden::failWith;
using keywarden::FileDescriptor;
using keywarden::folderOf;

// Where the setting goes, and the folders on the way, each opened once and judged through that
// descriptor; what is written goes through them. `place` is the path the user knows the setting
// by; `file` is the file that is replaced, the one a link at the place leads to, or the place
// itself.
struct Target {
    std::string configFolder; // $XDG_CONFIG_HOME or ~/.config
    std::string folder;       // its keywarden folder
    std::string place;        // the folder's keywarden.conf
    std::string file;
    std::string fileFolder; // where `file` lies, and where the new file is made
    std::string fileName;
    bool exists = false; // a setting is there to be replaced
    bool linked = false;
    FileDescriptor config;
    FileDescriptor keywarden;
    FileDescriptor linkedFolder; // the folder a link at the place leads to

    // Where the new file is made: the keywarden folder, or the folder a link leads to.
    int fileFolderFd() const { return linked ? linkedFolder.fd : keywarden.fd; }
};

const keywarden::Trust& writing()
{
    static const keywarden::Trust trust{::geteuid(), false, true};
    return trust;
}

void refuseIf(const std::optional<std::string>& problem)
{
    if (problem)
        failWith("%s", problem->c_str());
}

// Makes the folder and the ones it is in that are missing, each with mode 0700.
void makeFolders(const std::string& folder)
{
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode))
            failWith("cannot make the folder %s: %s", folder.c_str(), std::strerror(ENOTDIR));
        return;
    }
    if (errno != ENOENT)
        failWith("cannot make the folder %s: %s", folder.c_str(), std::strerror(errno));
    makeFolders(folderOf(folder));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        failWith("cannot make the folder %s: %s", folder.c_str(), std::strerror(errno));
}

// The configuration folder, opened and judged; made first when `make` and it is missing. False
// when it is not there (and not made).
bool openConfigFolder(Target& target, bool fromHome, bool make)
{
    if (fromHome) {
        // The home folder is never made here: one that is not there is no home.
        const std::string home = folderOf(target.configFolder);
        struct stat status {};
        if (::stat(home.c_str(), &status) != 0)
            failWith("the home folder %s (HOME) cannot be used: %s", home.c_str(),
                     std::strerror(errno));
        if (!S_ISDIR(status.st_mode))
            failWith("the home folder %s (HOME) cannot be used: %s", home.c_str(),
                     std::strerror(ENOTDIR));
    }
    if (make)
        makeFolders(target.configFolder);
    target.config.fd = ::open(target.configFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (target.config.fd < 0) {
        if (!make && (errno == ENOENT || errno == ENOTDIR))
            return false; // its making tells why not
        failWith("cannot open the folder %s: %s", target.configFolder.c_str(),
                 std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(target.config.fd, &status) != 0)
        failWith("cannot look at %s: %s", target.configFolder.c_str(), std::strerror(errno));
    refuseIf(keywarden::untrustedConfigFolder(status, target.configFolder, writing()));
    return true;
}

// The keywarden folder in it, opened and judged, made 0700 when `make`: made when missing, and
// closed to others when they may read or enter it. False when it is not there (and not made).
bool openKeywardenFolder(Target& target, bool make)
{
    const int config = target.config.fd;
    struct stat status {};
    if (::fstatat(config, keywarden::settingFolderName, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            failWith("cannot look at %s: %s", target.folder.c_str(), std::strerror(errno));
        if (!make)
            return false;
        if (::mkdirat(config, keywarden::settingFolderName, 0700) != 0 && errno != EEXIST)
            failWith("cannot make the folder %s: %s", target.folder.c_str(), std::strerror(errno));
    } else if (S_ISLNK(status.st_mode)) {
        refuseIf(keywarden::untrustedLink(status, target.folder, writing()));
    }
    target.keywarden.fd =
        ::openat(config, keywarden::settingFolderName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (target.keywarden.fd < 0) {
        if (errno == ENOTDIR && ::fstatat(config, keywarden::settingFolderName, &status, 0) == 0)
            failWith("%s is %s, not a folder, so it cannot hold the setting; nothing was written",
                     target.folder.c_str(), keywarden::kindOfFile(status.st_mode).c_str());
        if (!make && errno == ENOENT)
            return false;
        failWith("cannot open the folder %s: %s", target.folder.c_str(), std::strerror(errno));
    }
    if (::fstat(target.keywarden.fd, &status) != 0)
        failWith("cannot look at %s: %s", target.folder.c_str(), std::strerror(errno));
    refuseIf(keywarden::untrustedFolder(status, target.folder, writing()));
    if (make && (status.st_mode & 077) != 0 &&
        ::fchmod(target.keywarden.fd, status.st_mode & 07700) != 0)
        failWith("cannot make the folder %s the user's alone (chmod 700): %s",
                 target.folder.c_str(), std::strerror(errno));
    return true;
}

// What lies at the setting's place: a link is followed to the file it leads to, and a place that
// holds something else than a file is refused.
void lookAtPlace(Target& target)
{
    const int folder = target.keywarden.fd;
    const char* name = keywarden::settingFileName;
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            failWith("cannot look at %s: %s", target.place.c_str(), std::strerror(errno));
    } else if (S_ISLNK(status.st_mode)) {
        target.linked = true;
        std::array<char, PATH_MAX> resolved{};
        if (::fstatat(folder, name, &status, 0) != 0 ||
            !::realpath(keywarden::pathThrough(folder, name).c_str(), resolved.data()))
            failWith("%s is a link to nothing that can be replaced (%s); nothing was written",
                     target.place.c_str(), std::strerror(errno));
        target.file = resolved.data();
        if (!S_ISREG(status.st_mode))
            failWith("%s is a link to %s, which is %s, not a file; nothing was written",
                     target.place.c_str(), target.file.c_str(),
                     keywarden::kindOfFile(status.st_mode).c_str());
        target.exists = true;
    } else if (!S_ISREG(status.st_mode)) {
        failWith("%s is %s, not a file, so it cannot hold the setting; nothing was written",
                 target.place.c_str(), keywarden::kindOfFile(status.st_mode).c_str());
    } else {
        target.exists = true;
    }
    target.fileFolder = folderOf(target.file);
    target.fileName = keywarden::nameOf(target.file);
    if (!target.linked)
        return;
    // The folder a link leads to is written in as the keywarden folder is, and judged so.
    target.linkedFolder.fd = ::open(target.fileFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (target.fileFolderFd() < 0 || ::fstat(target.fileFolderFd(), &status) != 0)
        failWith("cannot open the folder %s: %s", target.fileFolder.c_str(), std::strerror(errno));
    refuseIf(keywarden::untrustedFolder(status, target.fileFolder, writing()));
}

// The setting's place and the folders on the way, opened and judged; with `make`, missing
// folders are made. Without, what is not there yet is left to the making.
void openTarget(Target& target, const keywarden::ConfigFolders& folders, bool make)
{
    if (!folders.user)
        failWith("the configuration folder is unknown: %s; set one of them to an absolute path",
                 folders.whyNoUser.c_str());
    target.configFolder = *folders.user;
    target.folder = target.configFolder + "/" + keywarden::settingFolderName;
    target.place = keywarden::settingPathIn(target.configFolder);
    target.file = target.place;
    target.exists = target.linked = false;
    if (openConfigFolder(target, folders.userFromHome, make) && openKeywardenFolder(target, make))
        lookAtPlace(target);
}

// Tells that an existing setting file is replaced; on a terminal, asks first.
void confirmReplacing(const Target& target)
{
    if (!target.exists)
        return;
    std::string what = target.place;
    if (target.linked)
        what += " (a link to " + target.file + ")";
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "keywarden-passwd: the new password replaces the setting in %s\n",
                     what.c_str());
        return;
    }
    std::fprintf(stderr,
                 "keywarden-passwd: %s holds an access password setting already; "
                 "replace it? [y/N] ",
                 what.c_str());
    std::fflush(stderr);
    if (!keywarden::answeredYes())
        fail("the setting is kept; nothing was written");
}

void writeSetting(const Target& target, const char* digest)
{
    // Quoted, so that the commas of the digest string do not read as a list.
    const QByteArray content =
        QByteArray("[General]\n") + keywarden::settingKey + "=\"" + digest + "\"\n";
    keywarden::writeWholeFile(
        {target.fileFolderFd(), target.fileFolder, target.file, target.fileName}, content,
        keywarden::Existing::Replaced, "the setting is unchanged");
    if (target.linked)
        std::printf("keywarden-passwd: the access password setting is written to %s, which %s "
                    "links to\n",
                    target.file.c_str(), target.place.c_str());
    else
        std::printf("keywarden-passwd: the access password setting is written to %s\n",
                    target.place.c_str());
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
    keywarden::startTool(commandLine, argc, argv);
    const keywarden::ConfigFolders folders = keywarden::configFolders();
    // Everything that can be refused is refused before the password is asked for.
    Target target;
    openTarget(target, folders, false);
    confirmReplacing(target);
    static keywarden::SecretLine password;
    keywarden::readNewPassword(password);

    std::array<char, crypto_pwhash_STRBYTES> digest{};
    if (crypto_pwhash_str(digest.data(), password.bytes.data(), password.size,
                          keywarden::newDigestPasses, keywarden::newDigestMemoryBytes) != 0)
        keywarden::fail("there is not enough memory to digest the password");
    password.wipe();

    // Opened again, and made where missing: what is written goes through these descriptors.
    const bool existed = target.exists;
    Target written;
    openTarget(written, folders, true);
    if (written.exists && !existed)
        fail("a setting appeared while the password was asked for; nothing was written");
    writeSetting(written, digest.data());
    return 0;
}
