// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include <unistd.h>

namespace keywarden {

// An open file descriptor, closed when the object goes, also when the code that opened it
// raises an Error.
struct FileDescriptor {
    explicit FileDescriptor(int descriptor = -1)
        : fd(descriptor)
    {
    }
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int fd;
};

// A path to the file or folder open at `fd`, or to `name` inside the folder open there, through
// the process's own view of it: what was opened and judged, whatever its name leads to now.
inline std::string pathThrough(int fd, const std::string& name = {})
{
    return "/proc/self/fd/" + std::to_string(fd) + (name.empty() ? "" : "/" + name);
}

} // namespace keywarden
