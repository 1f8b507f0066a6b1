// SPDX-License-Identifier: MIT
#include "notes/sealed_note.h"

#include "base/base64.h"

#include <QList>
#include <QStringEncoder>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <sodium.h>

namespace keywarden {
namespace {

// Opens and seals notes in the age v1 format, with libsodium doing the cryptography. Opening works
// from the outside in: binaryOf removes any armor, headerOf parses the header, scryptStanzaOf
// checks the cost that wrapKeyOf then pays, the wrap key opens the file key, and openedWith checks
// the header's MAC before openPayload decrypts the pieces. seal builds the same layers from the
// inside out. The parsed header holds views into the binary file, which must therefore outlive it.
// Keys and opened text live in SecretBytes, and a refusal leaves as a SealError, so a partly
// opened note is not returned.
constexpr QByteArrayView versionLine = "age-encryption.org/v1\n";
constexpr QByteArrayView versionPrefix = "age-encryption.org/";
constexpr QByteArrayView armorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr QByteArrayView armorEnd = "-----END AGE ENCRYPTED FILE-----";
constexpr QByteArrayView scryptLabel = "age-encryption.org/v1/scrypt";
constexpr qsizetype fileKeyBytes = 16;
constexpr qsizetype saltBytes = 16;
constexpr qsizetype nonceBytes = 16;
constexpr qsizetype keyBytes = 32;
constexpr qsizetype tagBytes = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr qsizetype pieceBytes = 64 * 1024;
// A full piece is 65536 plain bytes and 65552 sealed ones, the 16 more being its authentication
// tag.
constexpr qsizetype sealedPieceBytes = pieceBytes + tagBytes;
constexpr qsizetype stanzaColumns = 64;
constexpr qsizetype armorColumns = 64;
constexpr unsigned scryptBlockSize = 8; // r
constexpr unsigned scryptLanes = 1;     // p

// libsodium gets bare pointers to keys, nonces and MACs. If its sizes differed from these, it
// would read or write past the buffers, so the build stops instead.
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == keyBytes);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == 12);
static_assert(crypto_auth_hmacsha256_BYTES == keyBytes);

// What scrypt at this work factor takes of memory: 2^n KiB.
QString memoryOf(int workFactor)
{
    // Also words the refusal of a factor read from a file, which can have nine digits; the limit
    // keeps the shift below within 64 bits. Factor 9 gives 512 KiB, 18 gives 256 MiB and 40 gives
    // 2^30 MiB.
    if (workFactor > 40)
        return QStringLiteral("more than 2^30 MiB");
    if (workFactor < 10)
        return QStringLiteral("%1 KiB").arg(quint64(1) << std::max(0, workFactor));
    return QStringLiteral("%1 MiB").arg(quint64(1) << (workFactor - 10));
}

[[noreturn]] void refuse(Refusal refusal, const QString& reason)
{
    throw SealError(refusal, reason);
}

// Since this does not return, callers may use an optional's value right after a line such as "if
// (!mac) damaged(...)".
[[noreturn]] void damaged(const QString& what)
{
    refuse(Refusal::Damaged, QStringLiteral("it is damaged: %1").arg(what));
}

void initialiseSodium()
{
    // sodium_init may be called repeatedly: it returns 1 when the library is already set up, and
    // only a negative result is a failure. So each entry point calls it without regard to what ran
    // before.
    if (sodium_init() < 0)
        refuse(Refusal::NotEnoughMemory, QStringLiteral("libsodium could not start"));
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Where the first byte that is not a blank lies, from `at`.
qsizetype pastBlanks(QByteArrayView bytes, qsizetype at = 0)
{
    while (at < bytes.size() && isBlank(bytes[at]))
        ++at;
    // With nothing but blanks left this is the size of the bytes, from which a slice is still
    // valid, and empty.
    return at;
}

QByteArray base64Text(QByteArrayView bytes, Base64Padding padding)
{
    return bytes.toByteArray().toBase64(padding == Base64Padding::Written
                                            ? QByteArray::Base64Encoding
                                            : QByteArray::OmitTrailingEquals);
}

// HMAC-SHA-256 of the parts, one after the other.
void hmacSha256(unsigned char* out, QByteArrayView key, std::initializer_list<QByteArrayView> parts)
{
    // The streaming calls accept a key of any length, where the one-shot function wants exactly 32
    // bytes. That matters in hkdfSha256, which passes the 16-byte payload nonce as the key.
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                                std::size_t(key.size()));
    for (QByteArrayView part : parts)
        crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                                      quint64(part.size()));
    crypto_auth_hmacsha256_final(&state, out);
    // The state is derived from the key, so it must not stay behind on the stack.
    sodium_memzero(&state, sizeof state);
}

// HKDF-SHA-256 (RFC 5869) to 32 bytes: one block of the expansion.
SecretBytes hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info)
{
    static constexpr std::array<char, keyBytes> noSalt{};
    SecretBytes pseudoRandomKey(keyBytes);
    // The extract step: the salt is the HMAC's key and the input key its message, not the other
    // way round.
    hmacSha256(pseudoRandomKey.data(),
               salt.isEmpty() ? QByteArrayView(noSalt.data(), noSalt.size()) : salt, {inputKey});
    SecretBytes key(keyBytes);
    static constexpr char firstBlock = 1;
    // The expand step: the info text followed by the block counter, which starts at 1. One SHA-256
    // block already fills the 32 bytes wanted.
    hmacSha256(key.data(), pseudoRandomKey.view(), {info, QByteArrayView(&firstBlock, 1)});
    return key;
}

// The header's MAC: HMAC-SHA-256 of the header up to "---", under a key derived from the file key.
std::array<unsigned char, keyBytes> headerMacOf(const SecretBytes& fileKey, QByteArrayView header)
{
    // The info texts "header" and "payload" keep the two keys derived from one file key apart.
    // Changing either makes existing files unreadable.
    const SecretBytes macKey = hkdfSha256(fileKey.view(), {}, "header");
    std::array<unsigned char, keyBytes> mac{};
    hmacSha256(mac.data(), macKey.view(), {header});
    return mac;
}

// The key of the payload's pieces, derived from the file key and the payload's nonce.
SecretBytes payloadKeyOf(const SecretBytes& fileKey, QByteArrayView nonce)
{
    // seal draws a new nonce for each file, so the payload key is new as well; this is why the
    // piece counter can start at 0 in every file.
    return hkdfSha256(fileKey.view(), nonce, "payload");
}

// The stanza's body, the file key sealed under the wrap key, has a nonce of zeros: each wrap key
// seals one file key only.
constexpr std::array<unsigned char, 12> stanzaNonce{};

// scrypt (RFC 7914) with r = 8, p = 1, as age's passphrase stanza asks. Parameters are checked
// before, so a failure is the memory that it could not get.
SecretBytes wrapKeyOf(QByteArrayView passphrase, QByteArrayView salt, int workFactor)
{
    // The label comes first, then the salt: 28 and 16 bytes, 44 in all. scrypt gets these joined
    // bytes, not the bare salt of the stanza.
    const QByteArray labelledSalt = scryptLabel.toByteArray() + salt.toByteArray();
    SecretBytes key(keyBytes);
    static constexpr char noPassphrase = 0; // libsodium takes no null pointer, even for nothing
    // Cleared so that an older error is not reported as scrypt's; if scrypt fails without setting
    // one, ENOMEM is named below.
    errno = 0;
    // The cost is 2 to the power of the work factor. Both callers have checked that the factor
    // lies between 1 and maxWorkFactor before they come here.
    if (crypto_pwhash_scryptsalsa208sha256_ll(
            reinterpret_cast<const uint8_t*>(passphrase.isEmpty() ? &noPassphrase
                                                                  : passphrase.data()),
            std::size_t(passphrase.size()),
            reinterpret_cast<const uint8_t*>(labelledSalt.constData()),
            std::size_t(labelledSalt.size()), quint64(1) << workFactor, scryptBlockSize,
            scryptLanes, key.data(), std::size_t(key.size())) != 0) {
        const int error = errno;
        refuse(Refusal::NotEnoughMemory,
               QStringLiteral("there is not enough memory to derive its key: scrypt at work "
                              "factor %1 needs %2 (%3)")
                   .arg(workFactor)
                   .arg(memoryOf(workFactor))
                   .arg(QString::fromLocal8Bit(std::strerror(error ? error : ENOMEM))));
    }
    return key;
}

// The arguments are views into the parsed file, while the body is decoded and owned.
struct Stanza {
    QList<QByteArrayView> arguments; // the first is its type
    QByteArray body;
};

// macInput is a view into the binary file and payloadStart an offset into it. For an armored note
// both refer to the decoded bytes, not to the armor's text.
struct Header {
    std::vector<Stanza> stanzas;
    QByteArrayView macInput; // from the version line up to and including "---"
    QByteArray mac;
    qsizetype payloadStart = 0;
};

// One line ending in LF from `at`; nothing if the file ends first.
std::optional<QByteArrayView> lineAt(QByteArrayView file, qsizetype& at)
{
    const qsizetype end = file.indexOf('\n', at);
    // `at` moves only when a whole line was found. A last line without LF counts as missing, since
    // the header must go on to the payload.
    if (end < 0)
        return std::nullopt;
    const QByteArrayView line = file.sliced(at, end - at);
    at = end + 1;
    return line;
}

Header headerOf(QByteArrayView file)
{
    // Two checks, so that a file beginning "age-encryption.org/v2" is reported as another version
    // and not as something foreign.
    if (!file.startsWith(versionPrefix))
        damaged(QStringLiteral("it does not begin with age's version line"));
    if (!file.startsWith(versionLine))
        damaged(QStringLiteral("it is sealed in a version of the age format other than v1"));
    Header header;
    qsizetype at = versionLine.size();
    const auto nextLine = [&] {
        auto line = lineAt(file, at);
        if (!line)
            damaged(QStringLiteral("it is cut short in its header"));
        return *line;
    };
    for (;;) {
        // Kept because nextLine moves `at` past the line, while the MAC's input is measured from
        // where the line starts.
        const qsizetype lineStart = at;
        const QByteArrayView line = nextLine();
        if (line.startsWith("---")) {
            if (header.stanzas.empty())
                damaged(QStringLiteral("its header holds no recipient stanza"));
            // The MAC follows "--- ", so its text starts at column 4. Its 32 bytes take 43
            // characters without padding.
            const auto mac = line.size() > 4 && line[3] == ' '
                                 ? canonicalBase64Bytes(line.sliced(4), Base64Padding::Omitted)
                                 : std::nullopt;
            if (!mac || mac->size() != keyBytes)
                damaged(QStringLiteral("its header's MAC line is not well formed"));
            // Takes in the three dashes but not the space after them, exactly the bytes that seal
            // computes the MAC over.
            header.macInput = file.first(lineStart + 3);
            header.mac = *mac;
            header.payloadStart = at;
            return header;
        }
        if (!line.startsWith("-> "))
            damaged(QStringLiteral("its header has a line that is neither a stanza nor its end"));
        Stanza stanza;
        const QByteArrayView arguments = line.sliced(3);
        // The test is <= so that a trailing space is noticed: for "a b " the last round starts at
        // 4, the size, finds an empty argument and refuses it. For "a b" the start ends at 4, past
        // the size of 3.
        for (qsizetype start = 0; start <= arguments.size();) {
            qsizetype end = arguments.indexOf(' ', start);
            if (end < 0)
                end = arguments.size();
            const QByteArrayView argument = arguments.sliced(start, end - start);
            // Only visible ASCII passes. Where char is signed, bytes from 0x80 up are negative and
            // fail the first comparison.
            if (argument.isEmpty() || std::any_of(argument.begin(), argument.end(),
                                                  [](char c) { return c < 0x21 || c > 0x7e; }))
                damaged(QStringLiteral("a stanza in its header has a malformed argument"));
            stanza.arguments.append(argument);
            start = end + 1;
        }
        QByteArray bodyText;
        for (;;) {
            const QByteArrayView bodyLine = nextLine();
            if (bodyLine.size() > stanzaColumns ||
                !std::all_of(bodyLine.begin(), bodyLine.end(), isBase64Char))
                damaged(QStringLiteral("a stanza's body in its header is not base64 in lines of "
                                       "64 columns"));
            bodyText += bodyLine;
            // A short line ends the body, and it may be empty. A 32-byte body is one line of 43
            // characters; a 48-byte body fills 64 columns exactly and needs an empty line after
            // it.
            if (bodyLine.size() < stanzaColumns)
                break;
        }
        const auto body = canonicalBase64Bytes(bodyText, Base64Padding::Omitted);
        if (!body)
            damaged(QStringLiteral("a stanza's body in its header is not canonical base64"));
        stanza.body = *body;
        header.stanzas.push_back(std::move(stanza));
    }
}

// The binary file inside the armor: strict PEM, 64 columns, canonical padded base64, LF or
// CR LF, blanks only before and after.
QByteArray armoredBytes(QByteArrayView file)
{
    qsizetype at = pastBlanks(file);
    const auto nextLine = [&]() -> std::optional<QByteArrayView> {
        if (at >= file.size())
            return std::nullopt;
        qsizetype end = file.indexOf('\n', at);
        const bool lastInFile = end < 0;
        // The last line may lack its LF. `at` then stops at the file's end instead of one past it,
        // so that pastBlanks and the next call stay in range.
        if (lastInFile)
            end = file.size();
        QByteArrayView line = file.sliced(at, end - at);
        if (line.endsWith('\r'))
            line.chop(1);
        at = lastInFile ? end : end + 1;
        return line;
    };
    const auto malformed = [] { damaged(QStringLiteral("its ASCII armor is not well formed")); };
    if (nextLine() != armorBegin)
        malformed();
    QByteArray text;
    bool shortLineSeen = false;
    for (;;) {
        const auto line = nextLine();
        if (!line)
            damaged(QStringLiteral("its ASCII armor is cut short (it has no end line)"));
        if (*line == armorEnd)
            break;
        // Only the last line of text may be short. Lengths 64, 64, 20 pass; 64, 20, 64 are refused
        // at the third line, as is an empty line anywhere.
        if (shortLineSeen || line->isEmpty() || line->size() > armorColumns)
            malformed();
        shortLineSeen = line->size() < armorColumns;
        text += *line;
    }
    if (pastBlanks(file, at) != file.size())
        damaged(QStringLiteral("something follows the end of its ASCII armor"));
    // Padding belongs to the last line only.
    const qsizetype padding = text.indexOf('=');
    // Base64 ends in at most two "=". In a text of 8 characters the first may stand at index 6 or
    // 7, and one at 5 is refused.
    if (padding >= 0 && padding < text.size() - 2)
        malformed();
    const auto bytes = canonicalBase64Bytes(text, Base64Padding::Written);
    if (!bytes)
        damaged(QStringLiteral("its ASCII armor is not canonical base64"));
    return *bytes;
}

// The 12-byte nonce of one payload piece: an 11-byte big-endian counter and the last-piece flag.
std::array<unsigned char, 12> pieceNonce(quint64 counter, bool last)
{
    std::array<unsigned char, 12> nonce{};
    // Fills from byte 10 downwards until the counter is used up: 258 puts 2 in byte 10 and 1 in
    // byte 9, and the rest stay zero.
    for (int i = 10; i >= 0 && counter; --i, counter >>= 8)
        nonce[std::size_t(i)] = static_cast<unsigned char>(counter & 0xff);
    // The flag is part of what the tag vouches for: a file cut off between two pieces fails,
    // because the piece now last was sealed with 0 here.
    nonce[11] = last ? 1 : 0;
    return nonce;
}

// False when the tag does not match, be it for a changed byte, another key, another position or
// the other flag. `plain` needs room for the sealed size less 16 bytes.
bool openPiece(unsigned char* plain, QByteArrayView sealedPiece, quint64 counter, bool last,
               const SecretBytes& payloadKey)
{
    const auto nonce = pieceNonce(counter, last);
    unsigned long long plainLength = 0;
    return crypto_aead_chacha20poly1305_ietf_decrypt(
               plain, &plainLength, nullptr,
               reinterpret_cast<const unsigned char*>(sealedPiece.data()),
               quint64(sealedPiece.size()), nullptr, 0, nonce.data(), payloadKey.data()) == 0;
}

SecretBytes openPayload(QByteArrayView payload, const SecretBytes& fileKey)
{
    if (payload.size() < nonceBytes)
        damaged(QStringLiteral("it is cut short before its payload's nonce"));
    const QByteArrayView nonce = payload.first(nonceBytes);
    const QByteArrayView sealedText = payload.sliced(nonceBytes);
    if (sealedText.isEmpty())
        damaged(QStringLiteral("it is cut short: its payload holds no piece"));
    // Rounds up, so the last piece holds between 1 and 65552 bytes. For 65652 sealed bytes that
    // makes 2 pieces, the last of 100 bytes.
    const qsizetype pieces = (sealedText.size() + sealedPieceBytes - 1) / sealedPieceBytes;
    const qsizetype lastSealed = sealedText.size() - (pieces - 1) * sealedPieceBytes;
    // Even an empty piece has its tag. Without this check the size computed for `plain` could come
    // out too small, even negative.
    if (lastSealed < tagBytes)
        damaged(QStringLiteral("it is cut short in the last piece of its payload"));
    const SecretBytes payloadKey = payloadKeyOf(fileKey, nonce);
    // Each piece gives up its 16-byte tag: 65652 sealed bytes in 2 pieces leave 65620 plain ones.
    SecretBytes plain(sealedText.size() - pieces * tagBytes);
    for (qsizetype piece = 0; piece < pieces; ++piece) {
        const bool last = piece == pieces - 1;
        const QByteArrayView sealedPiece =
            sealedText.sliced(piece * sealedPieceBytes, last ? lastSealed : sealedPieceBytes);
        unsigned char* out = plain.data() + piece * pieceBytes;
        if (openPiece(out, sealedPiece, quint64(piece), last, payloadKey)) {
            // An empty last piece is accepted only as the sole piece, which is how an empty note
            // is sealed. After a full piece it would be a second way to write the same note.
            if (last && piece > 0 && sealedPiece.size() == tagBytes)
                damaged(QStringLiteral("its payload ends with an empty piece"));
            continue;
        }
        // A second try with the flag set finds the better message: if the piece opens as the last
        // one, the note ended here and the rest was appended.
        if (!last && openPiece(out, sealedPiece, quint64(piece), true, payloadKey))
            damaged(QStringLiteral("bytes follow the last piece of its payload"));
        // The exception destroys `plain`, so the pieces opened before this one are wiped and not
        // returned.
        damaged(last ? QStringLiteral("the last piece of its payload (piece %1) is changed, or "
                                      "the file is cut short")
                           .arg(piece + 1)
                     : QStringLiteral("piece %1 of the %2 in its payload is changed")
                           .arg(piece + 1)
                           .arg(pieces));
    }
    return plain;
}

// The binary file, from either form: the file itself, or what its armor holds, kept in `decoded`.
QByteArrayView binaryOf(QByteArrayView file, QByteArray& decoded)
{
    // The result points into `file` or into `decoded`, so the caller keeps both alive for as long
    // as it uses the result or a Header parsed from it.
    switch (sealedFormOf(file)) {
    case SealedForm::Armored:
        decoded = armoredBytes(file);
        return decoded;
    case SealedForm::Binary:
        return file;
    case SealedForm::Plain:
        break;
    }
    damaged(QStringLiteral("it is not in the age format"));
}

SecretBytes openedWith(QByteArrayView binary, const Header& header, const SecretBytes& fileKey)
{
    const auto mac = headerMacOf(fileKey, header.macInput);
    // Compares in constant time. headerOf has already made sure that the file's MAC is 32 bytes
    // long, so reading mac.size() bytes of it stays in range.
    if (sodium_memcmp(mac.data(), header.mac.constData(), mac.size()) != 0)
        damaged(QStringLiteral("its header has been changed (its MAC does not match)"));
    return openPayload(binary.sliced(header.payloadStart), fileKey);
}

// An scrypt stanza's salt and work factor, checked before any key is derived.
struct ScryptStanza {
    QByteArray salt;
    int workFactor = 0;
};

ScryptStanza scryptStanzaOf(const Header& header, int workFactorCap)
{
    // headerOf refuses a stanza with an empty argument, so first() has something to return.
    const auto isScrypt = [](const Stanza& s) { return s.arguments.first() == "scrypt"; };
    if (std::none_of(header.stanzas.begin(), header.stanzas.end(), isScrypt)) {
        QStringList types;
        for (const Stanza& stanza : header.stanzas)
            types.append(QString::fromLatin1(stanza.arguments.first()));
        refuse(Refusal::SealedForKey,
               QStringLiteral("it is sealed for a key (%1), not with a password")
                   .arg(types.join(QStringLiteral(", "))));
    }
    // An scrypt stanza beside any other still passes the test above and is refused here; callers
    // may then take the front stanza as the password's.
    if (header.stanzas.size() != 1)
        damaged(QStringLiteral("its password stanza is not the only one in its header"));
    const Stanza& stanza = header.stanzas.front();
    if (stanza.arguments.size() != 3)
        damaged(QStringLiteral("its password stanza does not have a salt and a work factor"));
    const auto salt = canonicalBase64Bytes(stanza.arguments[1], Base64Padding::Omitted);
    if (!salt || salt->size() != saltBytes)
        damaged(QStringLiteral("its password stanza's salt is not 16 bytes of canonical base64"));
    const QByteArrayView digits = stanza.arguments[2];
    // headerOf lets no empty argument through, so digits[0] exists. Nine digits reach 999999999 at
    // most, which fits an int, and refusing a leading zero leaves one spelling per number.
    if (digits.size() > 9 || digits[0] < '1' || digits[0] > '9' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        damaged(QStringLiteral("its password stanza's work factor is not a decimal number"));
    const int workFactor = digits.toInt();
    // The factor comes from the file and each step up doubles the memory, so it has to be held
    // against the cap before scrypt runs.
    if (workFactor > workFactorCap)
        refuse(Refusal::WorkFactorTooHigh,
               QStringLiteral("it is sealed at work factor %1, which would take %2 of memory to "
                              "open; %3 (%4) is the highest that is opened")
                   .arg(workFactor)
                   .arg(memoryOf(workFactor))
                   .arg(workFactorCap)
                   .arg(memoryOf(workFactorCap)));
    // Decryption writes the body's size less 16 bytes into a 16-byte file key, so a longer body
    // would overrun it.
    if (stanza.body.size() != fileKeyBytes + tagBytes)
        damaged(QStringLiteral("its password stanza's body is not a sealed 16-byte key"));
    return {*salt, workFactor};
}

} // namespace

SecretBytes::SecretBytes(qsizetype size)
{
    initialiseSodium();
    // sodium_malloc needs libsodium to be started, hence the call before it. Asking for at least
    // one byte keeps an empty secret distinct from a failed allocation.
    data_ = static_cast<unsigned char*>(sodium_malloc(std::size_t(std::max<qsizetype>(size, 1))));
    if (!data_)
        refuse(Refusal::NotEnoughMemory,
               QStringLiteral("there is not enough memory for %1 bytes of it").arg(size));
    size_ = size;
}

// The source is left as it was; wiping it is up to the caller.
SecretBytes SecretBytes::copyOf(QByteArrayView bytes)
{
    SecretBytes copy(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.data_);
    return copy;
}

SecretBytes SecretBytes::utf8Of(QStringView text)
{
    QStringEncoder encoder(QStringEncoder::Utf8);
    // requiredSpace is an upper limit, so the text is encoded straight into the guarded memory,
    // with no ordinary buffer in between, and then cut to the length really written.
    SecretBytes bytes(encoder.requiredSpace(text.size()));
    char* end = encoder.appendToBuffer(reinterpret_cast<char*>(bytes.data_), text);
    bytes.shrink(end - reinterpret_cast<char*>(bytes.data_));
    return bytes;
}

SecretBytes::~SecretBytes()
{
    wipe();
}

// Leaves the other object null and empty, so that its destructor frees nothing and the memory has
// one owner.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr))
    , size_(std::exchange(other.size_, 0))
{
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // Moving an object into itself would otherwise wipe the very bytes it is meant to keep.
    if (this != &other) {
        wipe();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SecretBytes::shrink(qsizetype size)
{
    if (size >= size_)
        return;
    // Clears the dropped tail at once instead of leaving it until the memory is freed. The
    // allocation itself keeps its size, and a request to grow is ignored above.
    sodium_memzero(data_ + size, std::size_t(size_ - size));
    size_ = size;
}

void SecretBytes::wipe()
{
    if (data_)
        sodium_free(data_); // wipes what it frees
    // Reset so that a second call, as from the destructor, does nothing.
    data_ = nullptr;
    size_ = 0;
}

// utf8_ is made from the member reason_, as the parameter has been moved from by then. The class
// must therefore declare reason_ before utf8_.
SealError::SealError(Refusal refusal, QString reason)
    : refusal_(refusal)
    , reason_(std::move(reason))
    , utf8_(reason_.toUtf8())
{
}

SealedForm sealedFormOf(QByteArrayView fileStart)
{
    // Tests the prefix without the version, so that a file of another version counts as sealed and
    // headerOf can say what is wrong with it. Blanks are allowed before armor, but not before the
    // binary form.
    if (fileStart.startsWith(versionPrefix))
        return SealedForm::Binary;
    return fileStart.sliced(pastBlanks(fileStart)).startsWith(armorBegin) ? SealedForm::Armored
                                                                          : SealedForm::Plain;
}

SecretBytes openSealed(QByteArrayView file, QByteArrayView passphrase, int workFactorCap)
{
    initialiseSodium();
    QByteArray decoded;
    const QByteArrayView binary = binaryOf(file, decoded);
    const Header header = headerOf(binary);
    // A caller may lower the cap but not raise it above maxWorkFactor. What can be checked without
    // a key is checked by now, before the costly derivation.
    const ScryptStanza stanza = scryptStanzaOf(header, std::min(workFactorCap, maxWorkFactor));
    const SecretBytes wrapKey = wrapKeyOf(passphrase, stanza.salt, stanza.workFactor);
    SecretBytes fileKey(fileKeyBytes);
    const QByteArray& body = header.stanzas.front().body;
    unsigned long long keyLength = 0;
    // The tag cannot tell a wrong password from a changed salt or body, so either is reported as a
    // wrong password.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(
            fileKey.data(), &keyLength, nullptr,
            reinterpret_cast<const unsigned char*>(body.constData()), quint64(body.size()), nullptr,
            0, stanzaNonce.data(), wrapKey.data()) != 0)
        refuse(Refusal::WrongPassword, QStringLiteral("it is sealed with another password"));
    return openedWith(binary, header, fileKey);
}

// Skips the stanzas altogether, so a note sealed for a key opens too; the header must still be
// well formed and its MAC must match this file key.
SecretBytes openSealedWithFileKey(QByteArrayView file, QByteArrayView fileKey)
{
    initialiseSodium();
    QByteArray decoded;
    const QByteArrayView binary = binaryOf(file, decoded);
    const Header header = headerOf(binary);
    if (fileKey.size() != fileKeyBytes)
        damaged(QStringLiteral("its file key is not 16 bytes"));
    return openedWith(binary, header, SecretBytes::copyOf(fileKey));
}

QByteArray seal(QByteArrayView plain, QByteArrayView passphrase, int workFactor, SealedForm form)
{
    initialiseSodium();
    if (workFactor < 1 || workFactor > maxWorkFactor)
        refuse(Refusal::WorkFactorTooHigh, QStringLiteral("work factor %1 lies outside 1 to %2")
                                               .arg(workFactor)
                                               .arg(maxWorkFactor));
    if (form == SealedForm::Plain)
        refuse(Refusal::Damaged, QStringLiteral("a sealed file is binary or armored"));

    std::array<unsigned char, saltBytes> salt{};
    randombytes_buf(salt.data(), salt.size());
    const QByteArrayView saltView(salt.data(), salt.size());
    // A new random key for each sealing, wrapped under a key from a new salt; the fixed stanza
    // nonce relies on this.
    SecretBytes fileKey(fileKeyBytes);
    randombytes_buf(fileKey.data(), std::size_t(fileKey.size()));
    const SecretBytes wrapKey = wrapKeyOf(passphrase, saltView, workFactor);
    std::array<unsigned char, fileKeyBytes + tagBytes> body{};
    crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, fileKey.data(),
                                              quint64(fileKey.size()), nullptr, 0, nullptr,
                                              stanzaNonce.data(), wrapKey.data());

    QByteArray binary = versionLine.toByteArray();
    binary += "-> scrypt " + base64Text(saltView, Base64Padding::Omitted) + ' ' +
              QByteArray::number(workFactor) + '\n';
    // The 32 sealed bytes make 43 characters, fewer than 64, so this one line also ends the
    // stanza's body.
    binary += base64Text(QByteArrayView(body.data(), body.size()), Base64Padding::Omitted) + '\n';
    binary += "---";
    // Must be computed just here, when `binary` ends in "---": the space and the MAC itself are
    // not covered.
    const auto mac = headerMacOf(fileKey, binary);
    binary +=
        ' ' + base64Text(QByteArrayView(mac.data(), mac.size()), Base64Padding::Omitted) + '\n';

    std::array<unsigned char, nonceBytes> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    binary.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    const SecretBytes payloadKey =
        payloadKeyOf(fileKey, QByteArrayView(nonce.data(), nonce.size()));
    // An empty note still gets one piece, so that its end is authenticated. A note of 131072 bytes
    // gets 2 full pieces and no empty third, which openPayload would refuse.
    const qsizetype pieces = std::max<qsizetype>(1, (plain.size() + pieceBytes - 1) / pieceBytes);
    const qsizetype payloadStart = binary.size();
    // Grown once to the final size, before `out` is taken: a later resize could move the bytes and
    // leave that pointer dangling. For 131072 plain bytes it adds 131104.
    binary.resize(payloadStart + plain.size() + pieces * tagBytes);
    auto* out = reinterpret_cast<unsigned char*>(binary.data()) + payloadStart;
    for (qsizetype piece = 0; piece < pieces; ++piece) {
        const QByteArrayView part =
            plain.sliced(piece * pieceBytes)
                .first(std::min(pieceBytes, plain.size() - piece * pieceBytes));
        // The counter and the flag must match what openPayload expects at the same position, and
        // no nonce may occur twice under one payload key.
        const auto pieceNonceBytes = pieceNonce(quint64(piece), piece == pieces - 1);
        crypto_aead_chacha20poly1305_ietf_encrypt(
            out, nullptr, reinterpret_cast<const unsigned char*>(part.data()), quint64(part.size()),
            nullptr, 0, nullptr, pieceNonceBytes.data(), payloadKey.data());
        out += part.size() + tagBytes;
    }
    if (form == SealedForm::Binary)
        return binary;

    const QByteArray text = base64Text(binary, Base64Padding::Written);
    QByteArray armored = armorBegin.toByteArray() + '\n';
    // mid returns what is left on the last round, so only the last line can be short, as
    // armoredBytes demands.
    for (qsizetype at = 0; at < text.size(); at += armorColumns)
        armored += text.mid(at, armorColumns) + '\n';
    armored += armorEnd.toByteArray() + '\n';
    return armored;
}

} // namespace keywarden
