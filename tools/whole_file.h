// SPDX-License-Identifier: MIT
#pragma once

// Writing a file whole: the content goes to a file in the same folder that has no name (or a
// name of its own) until it is complete and synced to disk, and then takes the file's name by a
// link (a new file) or a rename (a replacement); the folder is synced after it. The file is then
// either the old one or the new one, never a part of either, and a failure or an interrupt
// leaves nothing beside it.

#include <QByteArrayView>

#include <string>

namespace keywarden {

enum class Existing { Refused, Replaced };

// Writes `content` to `path` with mode 0600. With Existing::Refused a file that is there by the
// time the name is taken is not replaced: the process ends saying so, as it does, through
// failWith, for every failure, naming the path and the system's reason and ending with `kept`
// ("nothing was changed").
void writeWholeFile(const std::string& path, QByteArrayView content, Existing existing,
                    const char* kept);

} // namespace keywarden
