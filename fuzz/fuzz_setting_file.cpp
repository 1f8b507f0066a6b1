// SPDX-License-Identifier: MIT
// The access password setting's file, as any file of up to 64 KiB could read: the reading
// through its descriptor either finds the value, finds none, or refuses the file naming it, and
// a value it finds is judged like any other.

#include "base/error.h"
#include "setting/access_password.h"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

using keywarden::AccessPasswordDigest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        std::abort();
    if (size > 64 * 1024)
        return 0; // refused unread by its size

    static const int fd = ::memfd_create("fuzz.conf", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size))
        std::abort();
    const QString source = QStringLiteral("fuzz.conf");
    try {
        const auto value = keywarden::settingValueIn(fd, source);
        if (!value)
            return 0;
        if (value->size() > qsizetype(size) * 3)
            std::abort(); // longer than its file, even with every byte made U+FFFD
        (void)AccessPasswordDigest::fromSetting(*value, source);
    } catch (const keywarden::Error& error) {
        if (!error.message().contains(source))
            std::abort(); // a report must name the file
    }
    return 0;
}
