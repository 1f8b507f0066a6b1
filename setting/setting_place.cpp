// SPDX-License-Identifier: MIT
#include "setting/setting_place.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <pwd.h>
#include <unistd.h>

namespace keywarden {
namespace {

bool absolute(const char* path)
{
    return path && path[0] == '/';
}

std::string octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// A command for the fix, through sudo when the file is not the user's to change.
std::string asOwnerOf(const struct stat& status, const std::string& command)
{
    return status.st_uid == ::geteuid() ? command : "sudo " + command;
}

bool writableByOthers(const struct stat& status)
{
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool ownedByOther(const struct stat& status, uid_t owner)
{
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
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (absolute(configHome))
        folders.user = configHome;
    else if (absolute(home)) {
        folders.user = std::string(home) + "/.config";
        folders.userFromHome = true;
    } else
        folders.whyNoUser =
            std::string(home && *home ? "HOME is a relative path (" + std::string(home) + ")"
                                      : "HOME is not set") +
            " and XDG_CONFIG_HOME gives no absolute path";

    const char* configDirs = std::getenv("XDG_CONFIG_DIRS");
    std::string_view list = configDirs ? configDirs : "";
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        if (!entry.empty() && entry.front() == '/')
            folders.system.emplace_back(entry);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    if (folders.system.empty())
        folders.system.emplace_back("/etc/xdg");
    return folders;
}

std::string userName(uid_t uid)
{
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
    bool plain = !path.empty();
    for (char c : path)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          std::string_view("/._-+,:@%").find(c) != std::string_view::npos);
    if (plain)
        return path;
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::optional<std::string> untrustedFolder(const struct stat& status, const std::string& path,
                                           uid_t owner, bool systemWide)
{
    if (ownedByOther(status, owner)) {
        const std::string other = userName(status.st_uid);
        return "its folder " + path + " belongs to " + other + ", not to you or root, so " + other +
               " could put a setting of their own in it; to fix it: sudo chown " +
               fixOwner(owner, systemWide) + " " + shellQuoted(path);
    }
    if (writableByOthers(status))
        return "its folder " + path + " can be written by others than its owner (mode " +
               octal(status.st_mode) +
               "), so they could put a setting of their own in it; to fix it: " +
               asOwnerOf(status, "chmod go-w " + shellQuoted(path));
    return std::nullopt;
}

std::optional<std::string> untrustedFile(const struct stat& status, const std::string& path,
                                         uid_t owner, bool systemWide)
{
    if (!S_ISREG(status.st_mode))
        return "the file is " + kindOfFile(status.st_mode) +
               ", not a regular file; to fix it, remove it: " +
               asOwnerOf(status, (S_ISDIR(status.st_mode) ? "rmdir " : "rm ") + shellQuoted(path));
    if (status.st_size > maxSettingFileBytes)
        return "the file is " + std::to_string(status.st_size) + " bytes long, more than the " +
               std::to_string(maxSettingFileBytes) +
               " bytes a setting may have; to fix it, write a new one with keywarden-passwd";
    if (ownedByOther(status, owner)) {
        const std::string other = userName(status.st_uid);
        return "the file belongs to " + other + ", not to you or root, so " + other +
               " could choose the access password; to fix it: sudo chown " +
               fixOwner(owner, systemWide) + " " + shellQuoted(path);
    }
    if (writableByOthers(status))
        return "the file can be written by others than its owner (mode " + octal(status.st_mode) +
               "), so they could choose the access password; to fix it: " +
               asOwnerOf(status, "chmod go-w " + shellQuoted(path));
    return std::nullopt;
}

} // namespace keywarden
