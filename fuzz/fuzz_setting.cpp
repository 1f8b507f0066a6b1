// SPDX-License-Identifier: MIT
// The access password setting's value, as any file could give it: every value that
// AccessPasswordDigest::fromSetting takes is one that libsodium parses too, and every refusal
// names where the value came from, so that judging an entry never meets a surprise.

#include "base/error.h"
#include "setting/access_password.h"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using keywarden::AccessPasswordDigest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        std::abort();

    const QByteArray value(reinterpret_cast<const char*>(data), qsizetype(size));
    bool taken = true;
    try {
        const auto digest = AccessPasswordDigest::fromSetting(value, QStringLiteral("fuzz"));
        if (!digest.isSet())
            std::abort(); // taken, yet holding nothing to judge by
    } catch (const keywarden::Error& error) {
        taken = false;
        if (!error.message().contains(QStringLiteral("fuzz")))
            std::abort(); // a report must name where the setting came from
    }
    if (!taken)
        return 0;

    // Taken: libsodium must read it as a whole string (no NUL inside) and as Argon2id. Asking
    // whether it needs a rehash parses it without computing a digest.
    if (value.contains('\0') || qsizetype(std::strlen(value.constData())) != value.size())
        std::abort();
    if (crypto_pwhash_str_needs_rehash(value.constData(), crypto_pwhash_OPSLIMIT_MIN,
                                       crypto_pwhash_MEMLIMIT_MIN) < 0)
        std::abort();
    return 0;
}
