// SPDX-License-Identifier: MIT
#include "setting/setting_place.h"

#include "base/environment.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <pwd.h>
#include <unistd.h>

namespace keywarden {
namespace {

// Works out the configuration folders from the environment and judges what was found there by its
// owner, mode and kind. The judging functions open nothing: the caller passes a stat result, and
// the path serves only for the wording. Each returns nothing when its rules are met, otherwise a
// message with a way to fix the problem. Trust goes with every judgement and decides which owner
// is accepted, to whom a fix gives the item back and, for folders and links, how refusal words the
// message.
bool absolute(const char* path)
{
    return path && path[0] == '/';
}

std::string octal(mode_t mode)
{
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so 0100664
    // reads "0664". Four digits and the NUL fit in the buffer.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// A command for the fix, through sudo when the file is not the user's to change.
std::string asOwnerOf(const struct stat& status, const std::string& command)
{
    // chmod is allowed to a file's owner, so sudo is added only when the effective user is someone
    // else.
    return status.st_uid == ::geteuid() ? command : "sudo " + command;
}

bool writableByOthers(const struct stat& status)
{
    // The group counts as others, even a group with no other member: 0775 and 0664 are caught,
    // 0755 and 0644 are not.
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool ownedByOther(const struct stat& status, uid_t owner)
{
    // Root is accepted beside the given owner, since root could change the item whoever owned it.
    return status.st_uid != owner && status.st_uid != 0;
}

std::string fixOwner(uid_t owner, bool systemWide)
{
    return systemWide ? std::string("root") : userName(owner);
}

} // namespace

ConfigFolders configFolders()
{
    ConfigFolders folders;
    const char* configHome = environmentValue("XDG_CONFIG_HOME");
    const char* home = environmentValue("HOME");
    // A relative XDG_CONFIG_HOME falls through to HOME. whyNoUser is filled only when both fail,
    // and user then stays empty.
    if (absolute(configHome))
        folders.user = configHome;
    else if (absolute(home)) {
        folders.user = std::string(home) + "/.config";
        folders.userFromHome = true;
    } else
        folders.whyNoUser = std::string(home ? "HOME is a relative path (" + std::string(home) + ")"
                                             : "HOME is not set") +
                            " and XDG_CONFIG_HOME gives no absolute path";

    const char* configDirs = environmentValue("XDG_CONFIG_DIRS");
    std::string_view list = configDirs ? configDirs : "";
    // Walks the list colon by colon, skipping empty and relative entries: "/a:rel::/b" gives "/a"
    // and "/b", in that order, which callers may rely on for precedence.
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        if (!entry.empty() && entry.front() == '/')
            folders.system.emplace_back(entry);
        // After a trailing colon substr starts right at the end, which is allowed and gives an
        // empty view, so the loop ends.
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    // This also covers a variable that is set but holds no absolute entry, so the system list has
    // at least one folder.
    if (folders.system.empty())
        folders.system.emplace_back("/etc/xdg");
    return folders;
}

std::string userName(uid_t uid)
{
    // The entry lies in storage that a later getpwuid call may overwrite, so the name is copied
    // into a string before returning.
    const passwd* entry = ::getpwuid(uid);
    return entry && entry->pw_name && *entry->pw_name ? std::string(entry->pw_name)
                                                      : "uid " + std::to_string(uid);
}

std::string kindOfFile(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a directory";
    case S_IFIFO:
        return "a FIFO";
    case S_IFSOCK:
        return "a socket";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFLNK:
        return "a symbolic link";
    }
    return "not a regular file";
}

std::string shellQuoted(const std::string& path)
{
    // An empty path counts as not plain and comes out as '', because an unquoted empty word would
    // vanish from the command.
    bool plain = !path.empty();
    // The cast matters: isalnum is undefined for negative values, which bytes of a UTF-8 name can
    // be where char is signed.
    for (char c : path)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          std::string_view("/._-+,:@%").find(c) != std::string_view::npos);
    if (plain)
        return path;
    // Nothing can be escaped inside single quotes, so a quote in the path closes them, adds an
    // escaped one and opens them again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string settingPathIn(const std::string& configFolder)
{
    return configFolder + "/" + settingFolderName + "/" + settingFileName;
}

namespace {

// How a refusal reads: the program says what could happen and how to fix it; keywarden-passwd
// says that it wrote nothing and gives the fix in parentheses.
std::string refusal(const Trust& trust, const std::string& what, const std::string& risk,
                    const std::string& fix)
{
    // The risk is left out when writing, so a caller that refuses only then may pass an empty one.
    if (trust.writing)
        return what + "; nothing was written (to fix it: " + fix + ")";
    return what + ", so " + risk + "; to fix it: " + fix;
}

std::string chownTo(const Trust& trust, const std::string& path, const char* option = "")
{
    // The option must bring its own trailing space, as "-h " does. With -h, chown changes a link
    // itself instead of what it points to.
    return std::string("sudo chown ") + option + fixOwner(trust.user, trust.systemWide) + " " +
           shellQuoted(path);
}

} // namespace

std::optional<std::string> untrustedConfigFolder(const struct stat& status, const std::string& path,
                                                 const Trust& trust)
{
    const std::string what =
        (trust.writing ? "the configuration folder " : "its configuration folder ") + path;
    const char* risk = "could put a setting of their own in it or take yours away";
    // The owner is judged before the mode, so a folder that fails on both counts is reported for
    // its owner first; the mode shows up at the next check.
    if (ownedByOther(status, trust.user)) {
        const std::string other = userName(status.st_uid);
        return refusal(trust, what + " belongs to " + other + ", not to you or root",
                       other + " " + risk, chownTo(trust, path));
    }
    if (writableByOthers(status))
        return refusal(
            trust,
            what + " can be written by others than its owner (mode " + octal(status.st_mode) + ")",
            std::string("they ") + risk, asOwnerOf(status, "chmod go-w " + shellQuoted(path)));
    return std::nullopt;
}

std::optional<std::string> untrustedLink(const struct stat& status, const std::string& path,
                                         const Trust& trust)
{
    // Only the owner is looked at, so the status must be that of the link: a followed one would
    // judge the target's owner instead.
    if (!ownedByOther(status, trust.user))
        return std::nullopt;
    const std::string other = userName(status.st_uid);
    return refusal(trust,
                   (trust.writing ? "the folder " : "its folder ") + path +
                       " is a link that belongs to " + other + ", not to you or root",
                   other + " could point it at a setting of their own",
                   chownTo(trust, path, "-h "));
}

std::optional<std::string> untrustedFolder(const struct stat& status, const std::string& path,
                                           const Trust& trust)
{
    // The new file is made in it: writing takes the user's own folder, not root's.
    const bool foreign =
        trust.writing ? status.st_uid != trust.user : ownedByOther(status, trust.user);
    const std::string what = (trust.writing ? "the folder " : "its folder ") + path;
    // With user 1000, a folder of root's passes when reading but is refused when writing, and the
    // fix then hands it to the user unless the place is system-wide.
    if (foreign) {
        const std::string other = userName(status.st_uid);
        return refusal(trust,
                       what + " belongs to " + other +
                           (trust.writing ? ", not to you" : ", not to you or root"),
                       other + " could put a setting of their own in it", chownTo(trust, path));
    }
    if (!writableByOthers(status))
        return std::nullopt;
    // The owner check above has already established that the folder is the user's, so this chmod
    // needs no sudo.
    if (trust.writing)
        return refusal(trust,
                       what + " can be written by others than you (mode " + octal(status.st_mode) +
                           "), who could have put anything in it",
                       {}, "chmod 700 " + shellQuoted(path));
    return refusal(trust,
                   what + " can be written by others than its owner (mode " +
                       octal(status.st_mode) + ")",
                   "they could put a setting of their own in it",
                   asOwnerOf(status, "chmod go-w " + shellQuoted(path)));
}

std::optional<std::string> untrustedFile(const struct stat& status, const std::string& path,
                                         bool isLink, uid_t folderOwner, const Trust& trust)
{
    // The kind comes first, since the size limit below has meaning only for a regular file. For a
    // link to a directory the status says directory, yet isLink selects rm, because rmdir does not
    // remove a link.
    if (!S_ISREG(status.st_mode)) {
        // What goes is the name, the link itself when it is one; removing a name takes the
        // folder's owner.
        const std::string remove =
            std::string(!isLink && S_ISDIR(status.st_mode) ? "rmdir " : "rm ") + shellQuoted(path);
        return "the file is " + kindOfFile(status.st_mode) +
               ", not a regular file; to fix it, remove it: " +
               (folderOwner == trust.user ? remove : "sudo " + remove);
    }
    // Exactly 65536 bytes still pass; 65537 are refused.
    if (status.st_size > maxSettingFileBytes)
        return "the file is " + std::to_string(status.st_size) + " bytes long, more than the " +
               std::to_string(maxSettingFileBytes) +
               " bytes a setting may have; to fix it, write a new one with keywarden-passwd";
    // These messages are built here and not through refusal, as the file is judged only for
    // reading and trust.writing plays no part.
    if (ownedByOther(status, trust.user)) {
        const std::string other = userName(status.st_uid);
        return "the file belongs to " + other + ", not to you or root, so " + other +
               " could choose the access password; to fix it: " + chownTo(trust, path);
    }
    if (writableByOthers(status))
        return "the file can be written by others than its owner (mode " + octal(status.st_mode) +
               "), so they could choose the access password; to fix it: " +
               asOwnerOf(status, "chmod go-w " + shellQuoted(path));
    return std::nullopt;
}

} // namespace keywarden
