// SPDX-License-Identifier: MIT
// keywarden-passwd: prepares the access password setting for the user. It reads the new password
// twice, without echo from the terminal (from standard input when that is not a terminal), and
// writes its Argon2id digest, never the password, to the user's keywarden/keywarden.conf.

#include "setting/argon2id.h"
#include "setting/setting_place.h"
#include "tools/password_entry.h"

#include <QByteArray>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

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

// The path of a temporary file that holds the setting under a name of its own, removed on every
// way out that the program sees; empty when there is none.
std::array<char, PATH_MAX> temporaryPath{};

void removeTemporary()
{
    if (temporaryPath[0] != '\0') {
        ::unlink(temporaryPath.data());
        temporaryPath[0] = '\0';
    }
}

extern "C" void removeTemporaryAndEnd(int signal)
{
    if (temporaryPath[0] != '\0')
        ::unlink(temporaryPath.data());
    ::raise(signal); // reset on entry: it now ends the process as it would have
}

void catchWriteSignals()
{
    struct sigaction remove {};
    remove.sa_handler = removeTemporaryAndEnd;
    remove.sa_flags = SA_RESETHAND;
    sigemptyset(&remove.sa_mask);
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN)
            ::sigaction(signal, &remove, nullptr);
    }
}

void setTemporaryPath(const std::string& path)
{
    std::snprintf(temporaryPath.data(), temporaryPath.size(), "%s", path.c_str());
}

[[noreturn]] void failWriting(const Target& target, int error)
{
    removeTemporary();
    failWith("cannot write %s: %s; the setting is unchanged", target.file.c_str(),
             std::strerror(error));
}

// Writes all of it, or tells the system's reason for what it could not take.
void writeAll(int fd, const QByteArray& content, const Target& target)
{
    qsizetype written = 0;
    while (written < content.size()) {
        const ssize_t n =
            ::write(fd, content.constData() + written, std::size_t(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failWriting(target, errno);
        if (n == 0) // a file system that takes nothing and says nothing: it is full
            failWriting(target, ENOSPC);
        written += n;
    }
}

// A name beside the setting that nothing else holds, for the moment before the rename.
std::string temporaryName(const Target& target)
{
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = target.fileName + ".";
    for (int i = 0; i < 6; ++i)
        name += letters[randombytes_uniform(sizeof letters - 1)];
    return name;
}

// An unnamed file in the folder, given a name only once it holds the whole setting, so that a
// kill before then leaves nothing; -1 when the file system has no such files.
int unnamedFile(int folder, const Target& target)
{
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
        return fd;
    failWith("cannot write in %s: %s; the setting is unchanged", target.fileFolder.c_str(),
             std::strerror(errno));
}

// Gives the unnamed file a name in the folder: false when the name is taken.
bool linkUnnamed(int fd, int folder, const std::string& name, const Target& target)
{
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // Without the privilege of linking by descriptor, through the process's own view of it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    failWith("cannot write %s: %s; the setting is unchanged", target.file.c_str(),
             std::strerror(errno));
}

void writeSetting(const Target& target, const char* digest)
{
    prepareFolder(target);
    const int folder = ::open(target.fileFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        failWith("cannot open the folder %s: %s", target.fileFolder.c_str(), std::strerror(errno));
    catchWriteSignals();

    int fd = unnamedFile(folder, target);
    const bool unnamed = fd >= 0;
    if (!unnamed) {
        std::string path = target.fileFolder + "/" + target.fileName + ".XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC); // mode 0600
        if (fd < 0)
            failWith("cannot write in %s: %s; the setting is unchanged", target.fileFolder.c_str(),
                     std::strerror(errno));
        setTemporaryPath(path);
    }
    // Quoted, so that the commas of the digest string do not read as a list.
    const QByteArray content = QByteArray("[General]\nAccessPassword=\"") + digest + "\"\n";
    if (::fchmod(fd, 0600) != 0)
        failWriting(target, errno);
    writeAll(fd, content, target);
    if (::fsync(fd) != 0)
        failWriting(target, errno);

    // A new setting takes its name at once. A replacement goes through a name of its own, as a
    // link cannot replace a file, and is renamed over the old file.
    std::string name;
    if (unnamed && (target.exists || !linkUnnamed(fd, folder, target.fileName, target))) {
        do
            name = temporaryName(target);
        while (!linkUnnamed(fd, folder, name, target));
        setTemporaryPath(target.fileFolder + "/" + name);
    } else if (!unnamed) {
        name = baseName(temporaryPath.data());
    }
    if (::close(fd) != 0)
        failWriting(target, errno);
    if (!name.empty() && ::renameat(folder, name.c_str(), folder, target.fileName.c_str()) != 0)
        failWriting(target, errno);
    temporaryPath[0] = '\0';
    // The rename is on disk only once the folder is.
    if (::fsync(folder) != 0)
        failWith("the setting is written to %s, but the folder %s could not be synced to disk: "
                 "%s; a crash now could lose it",
                 target.file.c_str(), target.fileFolder.c_str(), std::strerror(errno));
    ::close(folder);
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
