// SPDX-License-Identifier: MIT
// A notes file as any file of up to 1 MiB could read, taken as sealed: the reader either opens it
// or refuses it with a reason, never reads outside it, and gives plain bytes only for a file
// that is sound from its first byte to its last. Past the stanzas it is opened with the file
// key of the age test kit's vectors (the seeds), so that the header's MAC and the payload's
// pieces are reached; through the passphrase stanza with its password, at work factors cheap
// enough for a fuzzer.

#include "notes/sealed_note.h"

#include <cstdint>
#include <cstdlib>

using namespace keywarden;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    const QByteArrayView file(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)sealedFormOf(file);
    const auto checked = [&](auto open) {
        try {
            const SecretBytes plain = open();
            if (plain.size() > file.size())
                std::abort(); // plain text is never longer than the file that sealed it
        } catch (const SealError& error) {
            if (error.reason().isEmpty())
                std::abort(); // a refusal always says why
        }
    };
    checked([&] { return openSealedWithFileKey(file, "YELLOW SUBMARINE"); });
    checked([&] { return openSealed(file, "password", 10); });
    return 0;
}
