// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <exception>

namespace keywarden {

// Notes sealed with a passphrase in the age format (age-encryption.org/v1), binary or
// ASCII-armored, as `age -p` and `age -a -p` write them: one scrypt recipient stanza, a header
// MAC, and the payload in 64 KiB pieces of ChaCha20-Poly1305.

// Bytes in memory of their own that is locked out of swap, kept out of core dumps, and wiped
// when freed (libsodium's guarded allocation). Move only.
class SecretBytes {
public:
    SecretBytes() = default;
    // Its bytes are undefined until written. SealError NotEnoughMemory if the memory is refused.
    explicit SecretBytes(qsizetype size);
    static SecretBytes copyOf(QByteArrayView bytes);
    // The text's UTF-8 bytes, encoded straight into the locked memory.
    static SecretBytes utf8Of(QStringView text);
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    qsizetype size() const { return size_; }
    bool isEmpty() const { return size_ == 0; }
    QByteArrayView view() const { return {data_, size_}; }
    void shrink(qsizetype size); // keeps the first bytes; the rest is wiped
    void wipe();                 // wiped and freed now, empty after

private:
    unsigned char* data_ = nullptr;
    qsizetype size_ = 0;
};

// How a file's first bytes say it is stored. A file that begins with age's version line, or
// (after blanks) with the armor's first line, is taken as sealed whatever follows.
enum class SealedForm { Plain, Binary, Armored };
SealedForm sealedFormOf(QByteArrayView fileStart);
inline bool isSealed(QByteArrayView fileStart)
{
    return sealedFormOf(fileStart) != SealedForm::Plain;
}

// Work factors are base-two logarithms of scrypt's N; one costs 2^n KiB of memory.
inline constexpr int defaultWorkFactor = 18; // what `age -p` writes: 256 MiB
// The highest one read or written: 1 GiB and about two seconds, the memory ceiling that the
// access password's Argon2id setting has too. age itself goes to 22 (4 GiB).
inline constexpr int maxWorkFactor = 20;

// Why a sealed file does not open.
enum class Refusal {
    WrongPassword,     // the stanza's tag does not check under this password
    Damaged,           // not well formed, cut short, lengthened or changed
    SealedForKey,      // its stanzas are for keys (X25519 and others), no password stanza
    WorkFactorTooHigh, // above maxWorkFactor; refused before any memory is taken
    NotEnoughMemory,   // scrypt (or a buffer) could not get its memory
};

class SealError : public std::exception {
public:
    SealError(Refusal refusal, QString reason);
    Refusal refusal() const noexcept { return refusal_; }
    // In plain words, to follow "it is " or a file's name and a colon: "sealed with another
    // password", "cut short in its payload"...
    const QString& reason() const noexcept { return reason_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    Refusal refusal_;
    QString reason_;
    QByteArray utf8_;
};

// The plain bytes of a whole sealed file (either form), opened with the passphrase's bytes.
// Nothing is returned unless every piece has been proven, up to a well-formed end; every key on
// the way lives in SecretBytes and is wiped before this returns or throws SealError. A work factor
// above the cap is refused before any memory is taken for it.
SecretBytes openSealed(QByteArrayView file, QByteArrayView passphrase,
                       int workFactorCap = maxWorkFactor);

// The same past the passphrase: the header and payload opened with a known 16-byte file key.
// Stanzas of any type are taken, as long as they are well formed.
SecretBytes openSealedWithFileKey(QByteArrayView file, QByteArrayView fileKey);

// The plain bytes sealed under the passphrase at this work factor (1 to maxWorkFactor), with a
// fresh salt, file key and nonce, as `age -p` writes; armored as `age -a` does when asked.
QByteArray seal(QByteArrayView plain, QByteArrayView passphrase, int workFactor = defaultWorkFactor,
                SealedForm form = SealedForm::Binary);

} // namespace keywarden
