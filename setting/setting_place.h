// SPDX-License-Identifier: MIT
#pragma once

// Where the access password setting lives, and whether a file or folder found there can be
// trusted with it. Plain C++, shared by the program and keywarden-passwd, so that both look in
// the same folders and judge them by the same rules.

#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace keywarden {

struct ConfigFolders {
    // $XDG_CONFIG_HOME, else $HOME/.config; none when neither gives an absolute path.
    std::optional<std::string> user;
    // Whether it was made from HOME, whose folder must then exist already.
    bool userFromHome = false;
    // Why there is no user folder, for a message.
    std::string whyNoUser;
    // The absolute entries of $XDG_CONFIG_DIRS, else /etc/xdg.
    std::vector<std::string> system;
};

// The configuration folders by the XDG base-directory rules: a relative path in any of the
// variables is ignored, as if it were not there.
ConfigFolders configFolders();

// The name of the folder and of the file inside a configuration folder.
inline constexpr const char* settingFolderName = "keywarden";
inline constexpr const char* settingFileName = "keywarden.conf";

// Far more than the one line a setting holds; a larger file is refused unread.
inline constexpr long long maxSettingFileBytes = 64 * 1024;

// What is wrong with trusting the `keywarden` folder at `path` with the setting, given its
// status, ending with the command that fixes it; nothing when it is fine. It must belong to
// `owner` or root and be writable by its owner alone. A system-wide folder is given back to root
// by the fix, the user's own to `owner`.
std::optional<std::string> untrustedFolder(const struct stat& status, const std::string& path,
                                           uid_t owner, bool systemWide);

// The same for the setting file: a regular file of at most maxSettingFileBytes, belonging to
// `owner` or root, writable by its owner alone.
std::optional<std::string> untrustedFile(const struct stat& status, const std::string& path,
                                         uid_t owner, bool systemWide);

// The user's name, or the number when the user database has no name for it.
std::string userName(uid_t uid);

// What kind of file this is, in words: "a directory", "a FIFO", ...
std::string kindOfFile(mode_t mode);

// The path as one word for a POSIX shell.
std::string shellQuoted(const std::string& path);

} // namespace keywarden
