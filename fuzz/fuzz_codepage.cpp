// SPDX-License-Identifier: MIT
// The notes file's bytes: decodeWindows1252 gives one character a byte, each the toolkit's own
// Windows-1252 table gives, and the five unassigned bytes their C1 control of the same value.

#include "notes/notes_file.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = keywarden::decodeWindows1252(bytes);
    if (text.size() != bytes.size())
        std::abort();

    QStringDecoder icu("windows-1252", QStringDecoder::Flag::Stateless);
    if (!icu.isValid())
        std::abort();
    const QString expected = icu.decode(bytes);
    if (expected.size() == text.size() && expected == text)
        return 0;
    // Where ICU and the program part, only the unassigned bytes may differ, and only as above.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const bool unassigned =
            byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
        if (unassigned ? text[i].unicode() != byte
                       : expected.size() != text.size() || text[i] != expected[i])
            std::abort();
    }
    return 0;
}
