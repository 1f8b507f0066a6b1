// SPDX-License-Identifier: MIT
#pragma once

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

} // namespace keywarden
