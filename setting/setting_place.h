// SPDX-License-Identifier: MIT
#pragma once

// Where the access password setting lives, and whether what is found there can be trusted with
// it. Plain C++, shared by the program, which reads the setting, and keywarden-passwd, which
// writes it, so that both look in the same folders and judge them by the same rules.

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

// The folder inside a configuration folder, the file inside that, and the key in its [General].
inline constexpr const char* settingFolderName = "keywarden";
inline constexpr const char* settingFileName = "keywarden.conf";
inline constexpr const char* settingKey = "AccessPassword";
// keywarden/keywarden.conf, inside a configuration folder.
std::string settingPathIn(const std::string& configFolder);

// Far more than the one line a setting holds; a larger file is refused unread.
inline constexpr long long maxSettingFileBytes = 64 * 1024;

// Who is judged trustworthy, and for what. Reading (the program) and writing (keywarden-passwd)
// follow one set of rules: a configuration folder, the `keywarden` folder in it, a link at
// `keywarden` and the setting file must each belong to the user or root, and none may be
// writable by others than its owner (a link's own mode means nothing), since whoever can write
// one of them can choose the access password or take the user's away. Writing differs in
// exactly this:
// - the `keywarden` folder must belong to the user, not root, as the new file is made in it;
// - the setting file is not judged by untrustedFile at all, since it is replaced, not read;
//   keywarden-passwd needs it only to be a regular file, or nothing yet;
// - the messages say that nothing was written and give the fix in parentheses, and a folder
//   that others may write is fixed with chmod 700, since keywarden-passwd makes it 0700 anyway.
struct Trust {
    uid_t user = 0;          // the user running the program: geteuid()
    bool systemWide = false; // a folder of XDG_CONFIG_DIRS: its fix gives it back to root
    bool writing = false;    // keywarden-passwd, about to write the setting
};

// What is wrong with trusting the configuration folder at `path`, given its status, ending with
// the command that fixes it; nothing when it is fine.
std::optional<std::string> untrustedConfigFolder(const struct stat& status, const std::string& path,
                                                 const Trust& trust);

// The same for a link at `keywarden` (its own status, from lstat), which decides where the setting
// is looked for.
std::optional<std::string> untrustedLink(const struct stat& status, const std::string& path,
                                         const Trust& trust);

// The same for the `keywarden` folder.
std::optional<std::string> untrustedFolder(const struct stat& status, const std::string& path,
                                           const Trust& trust);

// The same for the setting file, when reading: a regular file of at most maxSettingFileBytes.
// `status` is what its opening found (a link followed); `isLink` whether the name is a link, which
// a fix then removes; `folderOwner` the owner of the folder it lies in, who alone can remove it.
std::optional<std::string> untrustedFile(const struct stat& status, const std::string& path,
                                         bool isLink, uid_t folderOwner, const Trust& trust);

// The user's name, or the number when the user database has no name for it.
std::string userName(uid_t uid);

// What kind of file this is, in words: "a directory", "a FIFO", ...
std::string kindOfFile(mode_t mode);

// The path as one word for a POSIX shell.
std::string shellQuoted(const std::string& path);

} // namespace keywarden
