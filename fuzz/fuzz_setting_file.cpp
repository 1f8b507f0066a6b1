// SPDX-License-Identifier: MIT
// The access password setting's file, as any file of up to 64 KiB could read: the INI reader
// either finds the value, finds none, or refuses the file naming it, and a value it finds is
// judged like any other.

#include "base/error.h"
#include "setting/access_password.h"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>

using keywarden::AccessPasswordDigest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        std::abort();
    if (size > 64 * 1024)
        return 0; // refused unread by its size

    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString source = QStringLiteral("fuzz.conf");
    try {
        const auto value =
            keywarden::iniGeneralValue(text, AccessPasswordDigest::settingKey, source);
        if (!value)
            return 0;
        if (value->size() > text.size())
            std::abort(); // a value is never longer than the file it came from
        (void)AccessPasswordDigest::fromSetting(*value, source);
    } catch (const keywarden::Error& error) {
        if (!error.message().contains(source))
            std::abort(); // a report must name the file
    }
    return 0;
}
