// SPDX-License-Identifier: MIT
// keywarden-passwd: prepares the access password setting for the user. It reads the new password
// twice, without echo from the terminal (from standard input when that is not a terminal), and
// writes its Argon2id digest, never the password, to the user's keywarden/keywarden.conf.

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
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using keywarden::fail;
using keywarden::failWith;

// Where the setting goes. `place` is the path the user knows it by; `file` is the file that is
// replaced, the one a link at the place leads to, or the place itself.
struct Target {
    std::string configFolder; // $XDG_CONFIG_HOME or ~/.config
    bool configFromHome = false;
    std::string folder; // its keywarden folder
    std::string place;  // the folder's keywarden.conf
    std::string file;
    std::string fileFolder; // where `file` lies, and where the new file is made
    std::string fileName;
    bool exists = false; // a setting is there to be replaced
    bool linked = false;
};

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

// The setting's place and what lies there, before anything is asked: a link is followed to the
// file it leads to, and a place that holds something else than a file is refused.
Target targetOf(const keywarden::ConfigFolders& folders)
{
    if (!folders.user)
        failWith("the configuration folder is unknown: %s; set one of them to an absolute path",
                 folders.whyNoUser.c_str());
    Target target;
    target.configFolder = *folders.user;
    target.configFromHome = folders.userFromHome;
    target.folder = target.configFolder + "/" + keywarden::settingFolderName;
    target.place = target.folder + "/" + keywarden::settingFileName;
    target.file = target.place;

    struct stat status {};
    if (::lstat(target.place.c_str(), &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            failWith("cannot look at %s: %s", target.place.c_str(), std::strerror(errno));
    } else if (S_ISLNK(status.st_mode)) {
        target.linked = true;
        std::array<char, PATH_MAX> resolved{};
        if (::stat(target.place.c_str(), &status) != 0 ||
            !::realpath(target.place.c_str(), resolved.data()))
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
    target.fileName = baseName(target.file);
    return target;
}

// The keywarden folder, when it is there, must be the user's and writable by the user alone.
void checkFolder(const struct stat& status, const std::string& folder)
{
    if (status.st_uid != ::geteuid())
        failWith("the folder %s belongs to %s, not to you; nothing was written (to fix it: sudo "
                 "chown %s %s)",
                 folder.c_str(), keywarden::userName(status.st_uid).c_str(),
                 keywarden::userName(::geteuid()).c_str(), keywarden::shellQuoted(folder).c_str());
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        failWith("the folder %s can be written by others than you (mode %04o), who could have put "
                 "anything in it; nothing was written (to fix it: chmod 700 %s)",
                 folder.c_str(), unsigned(status.st_mode & 07777),
                 keywarden::shellQuoted(folder).c_str());
}

void checkFolderIfThere(const Target& target)
{
    struct stat status {};
    if (::stat(target.folder.c_str(), &status) != 0)
        return; // made later, or its making tells why not
    if (!S_ISDIR(status.st_mode))
        failWith("%s is %s, not a folder, so it cannot hold the setting; nothing was written",
                 target.folder.c_str(), keywarden::kindOfFile(status.st_mode).c_str());
    checkFolder(status, target.folder);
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

// The keywarden folder, made when missing, the user's alone: an existing one that others may
// read or enter is closed to them, one that others may write or that is not the user's refused.
void prepareFolder(const Target& target)
{
    if (target.configFromHome) {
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
    makeFolders(target.configFolder);
    if (::mkdir(target.folder.c_str(), 0700) != 0 && errno != EEXIST)
        failWith("cannot make the folder %s: %s", target.folder.c_str(), std::strerror(errno));
    const int folder = ::open(target.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (folder < 0 || ::fstat(folder, &status) != 0)
        failWith("cannot open the folder %s: %s", target.folder.c_str(), std::strerror(errno));
    checkFolder(status, target.folder);
    if ((status.st_mode & 077) != 0 && ::fchmod(folder, status.st_mode & 07700) != 0)
        failWith("cannot make the folder %s the user's alone (chmod 700): %s",
                 target.folder.c_str(), std::strerror(errno));
    ::close(folder);
}

void writeSetting(const Target& target, const char* digest)
{
    prepareFolder(target);
    // Quoted, so that the commas of the digest string do not read as a list.
    const QByteArray content = QByteArray("[General]\nAccessPassword=\"") + digest + "\"\n";
    keywarden::writeWholeFile(target.file, content,
                              target.exists ? keywarden::Existing::Replaced
                                            : keywarden::Existing::Refused,
                              "the setting is unchanged");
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
    const Target target = targetOf(keywarden::configFolders());
    checkFolderIfThere(target);
    confirmReplacing(target);
    static keywarden::SecretLine password;
    keywarden::readNewPassword(password);

    std::array<char, crypto_pwhash_STRBYTES> digest{};
    if (crypto_pwhash_str(digest.data(), password.bytes.data(), password.size,
                          keywarden::newDigestPasses, keywarden::newDigestMemoryBytes) != 0)
        keywarden::fail("there is not enough memory to digest the password");
    password.wipe();

    writeSetting(target, digest.data());
    return 0;
}
