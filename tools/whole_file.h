// SPDX-License-Identifier: MIT
#pragma once

// Writing a file whole, through QSaveFile: the content goes to a file beside it that has no name
// (where the file system has them; a name of its own elsewhere) until it is complete and synced
// to disk, and then takes the file's name by a rename; the folder is synced after it. The file is
// then either the old one or the new one, never a part of either, and a failure or an ending
// signal leaves nothing beside it.

#include <QByteArrayView>

#include <string>

namespace keywarden {

enum class Existing { Refused, Replaced };

// The folder a path names its file in ("." for a bare name), and the file's name in it.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// Where the file is written: its name in a folder that is open, and the paths that the messages
// name.
struct WholeFilePlace {
    int folderFd = -1;
    std::string folder;
    std::string path;
    std::string name;
};

// Writes `content` as the file, with mode 0600. The signals that end the process (SIGINT,
// SIGQUIT, SIGHUP, SIGTERM, SIGPIPE) are held back meanwhile: one that came ends it once the new
// file is in place or gone. With Existing::Refused a file that is there by then is not replaced.
// Every failure ends the process through failWith, naming the path and the system's reason and
// ending with `kept` ("nothing was changed").
void writeWholeFile(const WholeFilePlace& place, QByteArrayView content, Existing existing,
                    const char* kept);
// The same for a path, in the folder it names.
void writeWholeFile(const std::string& path, QByteArrayView content, Existing existing,
                    const char* kept);

} // namespace keywarden
