// SPDX-License-Identifier: MIT
// Sealed notes: the age test kit's vectors, the sizes, damage, passwords and work factors that
// matter to a note, and round trips through our own sealing.

#include "notes/sealed_note.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>

#include <sodium.h>

using namespace keywarden;

// Seals notes, opens them again and checks either the plain bytes or the exact Refusal. Opening
// goes mostly through outcomeOf(), which turns a thrown SealError into an Outcome that tests can
// compare. Besides files from seal(), the reader is given the test kit's vectors and files that
// sealedWithFileKey() puts together directly on libsodium, so that it is not held to our own
// writer alone. The damage cases start from well-formed files and change one thing each.
Q_DECLARE_METATYPE(keywarden::Refusal)
Q_DECLARE_METATYPE(keywarden::SealedForm)

class SealedNoteTest : public QObject {
    Q_OBJECT

private slots:
    void testkit_data();
    void testkit();
    void sizes_data();
    void sizes();
    void damage_data();
    void damage();
    void passwords_data();
    void passwords();
    void workFactors_data();
    void workFactors();
    void detection_data();
    void detection();
};

namespace {

// The cheapest work factor, where the work factor is not what a case is about.
constexpr int cheap = 10;

// One vector of the test kit: its header's keys, and the age file after the blank line.
struct Vector {
    // Repeated header keys are all kept; value() gives the one inserted last, and an empty array
    // for a key that is absent, which testkit() relies on.
    QMultiMap<QByteArray, QByteArray> keys;
    QByteArray file;
};

Vector vectorFrom(const QString& path)
{
    QFile file(path);
    // Ends the whole run: without the file there is no vector to judge.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    const QByteArray all = file.readAll();
    // The first blank line ends the header. The age file behind it may be binary and hold the same
    // two bytes again, so later ones must not count.
    const qsizetype blank = all.indexOf("\n\n");
    Vector vector;
    for (const QByteArray& line : all.first(blank).split('\n')) {
        // Each header line needs a ": ". In "expect: success" it is found at 6, so the key is the
        // first 6 bytes and the value starts at 8.
        const qsizetype colon = line.indexOf(": ");
        vector.keys.insert(line.first(colon), line.sliced(colon + 2));
    }
    vector.file = all.sliced(blank + 2);
    if (vector.keys.value("compressed") == "zlib") {
        QByteArray sized(4, '\0'); // qUncompress takes the length first; zero lets it find out
        vector.file = qUncompress(sized + vector.file);
    }
    return vector;
}

// Gives lower-case hex, the form in which testkit() compares it with the kit's "payload" key.
QByteArray sha256(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// What opening did: the plain bytes, or the refusal.
struct Outcome {
    // Empty when the file opened. Then plain holds the bytes, which may be none; otherwise plain
    // stays empty and reason is filled.
    std::optional<Refusal> refusal;
    QByteArray plain;
    QString reason;
};

// Runs open inside the try, so the call must be handed over as a function and not as its result.
// Exceptions other than SealError pass through and fail the test.
template <class Open> Outcome outcomeOf(Open open)
{
    try {
        const SecretBytes plain = open();
        // Copies the bytes, since the SecretBytes they are viewed in ends with this block.
        return {std::nullopt, plain.view().toByteArray(), {}};
    } catch (const SealError& error) {
        return {error.refusal(), {}, error.reason()};
    }
}

Outcome opened(QByteArrayView file, QByteArrayView passphrase)
{
    return outcomeOf([&] { return openSealed(file, passphrase); });
}

void verifyRefused(const Outcome& outcome, Refusal refusal)
{
    // Must come before the refusal is dereferenced below. A failure here returns from this helper
    // alone, not from the test that called it.
    QVERIFY2(outcome.refusal, "it opened");
    QVERIFY2(outcome.plain.isEmpty(), "plain bytes came out of a refused file");
    QCOMPARE(*outcome.refusal, refusal);
}

QByteArray plainOfSize(qsizetype size)
{
    QByteArray plain(size, Qt::Uninitialized);
    // Gives the same bytes for the same size on each call. The i / 65536 term changes the pattern
    // from piece to piece: byte 0 is 'a', while byte 65536 comes to 9 and is 'j'.
    for (qsizetype i = 0; i < size; ++i)
        plain[i] = char('a' + (i * 7 + i / 65536) % 26);
    return plain;
}

// Offsets into a binary sealed file.
qsizetype payloadStartOf(const QByteArray& file)
{
    // Finds the MAC line, which starts with "---", and returns the index just after its newline.
    // There the payload begins with its 16-byte nonce.
    return file.indexOf("\n---") + 1 + file.sliced(file.indexOf("\n---") + 1).indexOf('\n') + 1;
}

// HKDF-SHA-256 to 32 bytes, on libsodium's HMAC, written from RFC 5869 apart from the reader's.
QByteArray hkdf(QByteArrayView key, QByteArrayView salt, QByteArrayView info)
{
    // Uses the init, update and final calls because they take a key of any length; the one-shot
    // function expects exactly 32 bytes.
    const auto hmac = [](QByteArrayView k, QByteArrayView message) {
        QByteArray out(32, '\0');
        crypto_auth_hmacsha256_state state;
        crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(k.data()),
                                    std::size_t(k.size()));
        crypto_auth_hmacsha256_update(&state,
                                      reinterpret_cast<const unsigned char*>(message.data()),
                                      quint64(message.size()));
        crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(out.data()));
        return out;
    };
    // The extract step: the salt is the HMAC key and the input key is the message, not the other
    // way round.
    const QByteArray prk = hmac(salt.isEmpty() ? QByteArray(32, '\0') : salt.toByteArray(), key);
    // The expand step needs one round, as 32 bytes is just what one HMAC gives; the byte 1 is that
    // round's counter.
    return hmac(prk, info.toByteArray() + '\x01');
}

// Sixteen bytes, the length of an age file key.
const QByteArray testFileKey = QByteArray("0123456789abcdef");

// A file for a stanza of no known type, under testFileKey, with the payload's pieces sealed as
// given: each its plain bytes and whether it carries the last-piece flag.
QByteArray sealedWithFileKey(const QList<std::pair<QByteArray, bool>>& pieces)
{
    // The blank line is the stanza's empty body. The text stops after "---" because the MAC covers
    // the header up to there, without the space that follows.
    QByteArray file = "age-encryption.org/v1\n-> test\n\n---";
    const QByteArray mac = [&] {
        QByteArray out(32, '\0');
        // The MAC key is derived from the file key without a salt, under the label "header".
        const QByteArray key = hkdf(testFileKey, {}, "header");
        crypto_auth_hmacsha256(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(file.constData()),
                               quint64(file.size()),
                               reinterpret_cast<const unsigned char*>(key.constData()));
        return out;
    }();
    // Has to wait until the MAC is computed, as it extends the very bytes the MAC covers. The 32
    // bytes become 43 characters without padding.
    file += ' ' + mac.toBase64(QByteArray::OmitTrailingEquals) + '\n';
    const QByteArray nonce(16, '\x42');
    file += nonce;
    // The nonce is the salt here, so changing it in a file changes the key for all the pieces.
    const QByteArray payloadKey = hkdf(testFileKey, nonce, "payload");
    quint64 counter = 0;
    for (const auto& [plain, last] : pieces) {
        unsigned char pieceNonce[12] = {};
        // Writes the counter big-endian into bytes 0 to 10 and leaves byte 11 for the last-piece
        // flag. The second piece, if last, ends in 1, 1.
        for (int i = 10, c = int(counter); i >= 0; --i, c >>= 8)
            pieceNonce[i] = static_cast<unsigned char>(c & 0xff);
        pieceNonce[11] = last ? 1 : 0;
        // Sixteen bytes more than the plain text, for the tag that encryption appends.
        QByteArray sealed(plain.size() + 16, '\0');
        crypto_aead_chacha20poly1305_ietf_encrypt(
            reinterpret_cast<unsigned char*>(sealed.data()), nullptr,
            reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()),
            nullptr, 0, nullptr, pieceNonce,
            reinterpret_cast<const unsigned char*>(payloadKey.constData()));
        file += sealed;
        ++counter;
    }
    return file;
}

} // namespace

void SealedNoteTest::testkit_data()
{
    QTest::addColumn<QString>("path");
    const QDir kit(QStringLiteral(KEYWARDEN_SOURCE_DIR "/tests/sealed/testkit"));
    const QStringList names = kit.entryList(QDir::Files);
    // A missing folder gives an empty list and no error, so a file known to be in the kit is
    // looked for.
    QVERIFY2(names.contains(QLatin1String("scrypt")), "the test kit's folder is not there");
    for (const QString& name : names)
        if (name != QLatin1String("README.md"))
            QTest::newRow(qPrintable(name)) << kit.filePath(name);
}

// Each vector as the kit says: a success gives exactly the payload; every failure gives nothing.
// Vectors for keys are opened past their stanzas with the file key the kit gives, so that their
// header, MAC and payload cases hold our reader too.
void SealedNoteTest::testkit()
{
    QFETCH(QString, path);
    const Vector vector = vectorFrom(path);
    const QByteArray expect = vector.keys.value("expect");
    const QByteArray passphrase = vector.keys.value("passphrase");
    // A binary vector shows its scrypt stanza in clear. In an armored one the stanza is hidden by
    // base64, so having a passphrase decides instead.
    const bool forPassword = vector.file.contains("\n-> scrypt ") ||
                             (vector.keys.value("armored") == "yes" && !passphrase.isEmpty());
    const Outcome outcome = forPassword ? opened(vector.file, passphrase) : outcomeOf([&] {
        return openSealedWithFileKey(vector.file,
                                     QByteArray::fromHex(vector.keys.value("file key")));
    });
    if (expect == "success") {
        QVERIFY2(!outcome.refusal, qPrintable(outcome.reason));
        QCOMPARE(sha256(outcome.plain), vector.keys.value("payload"));
        return;
    }
    if (expect == "no match" && !forPassword) {
        // Past the stanzas the file is sound; it is for none of our stanzas.
        QVERIFY2(!outcome.refusal, qPrintable(outcome.reason));
        // Opening with the file key went well above; by password the same file must be refused as
        // one sealed for a key.
        verifyRefused(opened(vector.file, passphrase), Refusal::SealedForKey);
        return;
    }
    QVERIFY2(outcome.refusal, "a vector that must fail opened");
    QVERIFY(outcome.plain.isEmpty());
    // From here the file did not open. "no match" then means a password vector with the wrong
    // passphrase; work factor 23 is turned down for its number; what is left has to count as
    // damage.
    if (expect == "no match")
        QCOMPARE(*outcome.refusal, Refusal::WrongPassword);
    else if (path.endsWith(QLatin1String("scrypt_work_factor_23")))
        QCOMPARE(*outcome.refusal, Refusal::WorkFactorTooHigh);
    else
        QCOMPARE(*outcome.refusal, Refusal::Damaged);
}

void SealedNoteTest::sizes_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<SealedForm>("form");
    // Pieces hold 65536 bytes, so the sizes lie just below, on and just above that edge, with an
    // empty note and a longer one besides.
    for (const auto& [name, size] :
         std::initializer_list<std::pair<const char*, qsizetype>>{{"0 B", 0},
                                                                  {"1 B", 1},
                                                                  {"64 KiB - 1", 65535},
                                                                  {"64 KiB", 65536},
                                                                  {"64 KiB + 1", 65537},
                                                                  {"128 KiB", 2 * 65536},
                                                                  {"5 MiB + 3", 5 * 1048576 + 3}}) {
        QTest::addRow("%s binary", name) << size << SealedForm::Binary;
        QTest::addRow("%s armored", name) << size << SealedForm::Armored;
    }
}

// Our sealing and our reading agree at and around the piece boundaries, in both forms, and the
// sealed file has the length age gives it: a 16-byte tag a piece, and one piece at least.
void SealedNoteTest::sizes()
{
    QFETCH(qsizetype, size);
    QFETCH(SealedForm, form);
    const QByteArray plain = plainOfSize(size);
    const QByteArray file = seal(plain, "password", cheap, form);
    QCOMPARE(sealedFormOf(file), form);
    const Outcome outcome = opened(file, "password");
    QVERIFY2(!outcome.refusal, qPrintable(outcome.reason));
    QCOMPARE(outcome.plain.size(), size);
    // Compared with QVERIFY, after the sizes, so that a mismatch does not print the contents.
    QVERIFY(outcome.plain == plain);
    if (form == SealedForm::Binary) {
        // Rounds up, and an empty note still has one piece: 0 gives 1, 65536 gives 1 and 65537
        // gives 2.
        const qsizetype pieces = std::max<qsizetype>(1, (size + 65535) / 65536);
        // The nonce, the text and a tag for each piece: 65537 bytes of text make 16 + 65537 + 32 =
        // 65585.
        QCOMPARE(file.size() - payloadStartOf(file), 16 + size + 16 * pieces);
    } else {
        // trimmed() drops the final newline, which would otherwise add an empty line to the list.
        const QList<QByteArray> lines = file.trimmed().split('\n');
        // Skips the begin and end lines and the last line of base64, the one line of the body that
        // may be shorter than 64.
        for (qsizetype i = 1; i + 2 < lines.size(); ++i)
            QCOMPARE(lines[i].size(), 64);
        QVERIFY(lines[lines.size() - 2].size() <= 64);
    }
}

void SealedNoteTest::damage_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("withFileKey");
    const QByteArray twoPieces = seal(plainOfSize(65536 + 100), "password", cheap);
    const QByteArray onePiece = seal(plainOfSize(1000), "password", cheap);
    const QByteArray fullPiece = seal(plainOfSize(65536), "password", cheap);
    const qsizetype payload = payloadStartOf(twoPieces);
    // Takes the file by value, so the rows share an unchanged original.
    const auto flipped = [](QByteArray file, qsizetype at) {
        file[at] = char(file[at] ^ 0x01);
        return file;
    };
    QTest::newRow("cut by one byte") << twoPieces.chopped(1) << false;
    // Keeps the nonce, the first 65536 bytes and their tag. That piece is intact but does not
    // carry the last-piece flag, so the cut must be noticed.
    QTest::newRow("cut after the first piece")
        << twoPieces.first(payload + 16 + 65536 + 16) << false;
    // Not even an empty note looks like this, since it still has one piece with a tag.
    QTest::newRow("header and nonce only") << twoPieces.first(payload + 16) << false;
    QTest::newRow("header only") << twoPieces.first(payload) << false;
    QTest::newRow("header cut in its MAC line") << twoPieces.first(payload - 10) << false;
    // The newline is at payload - 1 and the MAC's characters end at payload - 2, so this changes
    // one of them.
    QTest::newRow("a bit in the header MAC") << flipped(twoPieces, payload - 5) << false;
    QTest::newRow("a bit in the nonce") << flipped(twoPieces, payload + 3) << false;
    QTest::newRow("a bit in the first piece") << flipped(twoPieces, payload + 16 + 100) << false;
    // The last 16 bytes are the tag, so 30 from the end lies in the encrypted text itself.
    QTest::newRow("a bit in the last piece") << flipped(twoPieces, twoPieces.size() - 30) << false;
    QTest::newRow("a bit in the last tag") << flipped(onePiece, onePiece.size() - 1) << false;
    QTest::newRow("a byte after a short last piece") << onePiece + 'x' << false;
    // Seventeen bytes are enough to look like one more piece, a single byte with its tag; the row
    // below adds fewer than a tag needs.
    QTest::newRow("bytes after a full last piece") << fullPiece + QByteArray(17, 'x') << false;
    QTest::newRow("a byte after a full last piece") << fullPiece + 'x' << false;
    // A full piece takes 65552 bytes with its tag. The short last piece is put in front of it,
    // where neither counter nor flag fits.
    QTest::newRow("the pieces swapped")
        << twoPieces.first(payload + 16) + twoPieces.sliced(payload + 16 + 65552) +
               twoPieces.sliced(payload + 16, 65552)
        << false;
    // Pieces sealed under a known file key, each with the last-piece flag given; well placed,
    // they open.
    const QByteArray wellPlaced = plainOfSize(65536) + plainOfSize(10);
    // Checks the helper first: if it wrote files that could not open at all, the rows below would
    // be refused for the wrong reason.
    QVERIFY(openSealedWithFileKey(sealedWithFileKey({{wellPlaced.first(65536), false},
                                                     {wellPlaced.sliced(65536), true}}),
                                  testFileKey)
                .view() == wellPlaced);
    // In this row and the next three the pieces carry genuine tags, so what is wrong is how they
    // are flagged or placed. An empty piece is allowed when it is the sole one, as the "0 B" size
    // shows.
    QTest::newRow("an empty last piece after others")
        << sealedWithFileKey({{plainOfSize(65536), false}, {{}, true}}) << true;
    QTest::newRow("two last pieces")
        << sealedWithFileKey({{plainOfSize(65536), true}, {plainOfSize(10), true}}) << true;
    QTest::newRow("no last piece") << sealedWithFileKey({{plainOfSize(65536), false}}) << true;
    QTest::newRow("a short piece before the last")
        << sealedWithFileKey({{plainOfSize(100), false}, {plainOfSize(10), true}}) << true;
    const QByteArray armored = seal(plainOfSize(100), "password", cheap, SealedForm::Armored);
    QTest::newRow("armor without its end line")
        << armored.first(armored.indexOf("-----END")) << false;
    // The begin line takes 34 characters and a newline, so index 40 is in the first line of
    // base64, which drops from 64 characters to 63. The copy is needed because remove() changes
    // the array in place.
    QTest::newRow("armor with a line cut short") << QByteArray(armored).remove(40, 1) << false;
    QTest::newRow("armor with text after it") << armored + "more\n" << false;
    QTest::newRow("armor with text before it") << "notes\n" + armored << false;
    QTest::newRow("armor with an empty line")
        << QByteArray(armored).insert(armored.indexOf('\n') + 1, "\n") << false;
}

// A file changed anywhere, cut short or lengthened gives no byte of its plain text.
void SealedNoteTest::damage()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, withFileKey);
    verifyRefused(withFileKey ? outcomeOf([&] { return openSealedWithFileKey(file, testFileKey); })
                              : opened(file, "password"),
                  Refusal::Damaged);
}

void SealedNoteTest::passwords_data()
{
    QTest::addColumn<QByteArray>("sealedWith");
    QTest::addColumn<QByteArray>("openedWith");
    QTest::addColumn<bool>("opens");
    const QByteArray nonAscii = QStringLiteral("Grüße, Ærø — пароль €").toUtf8();
    const QByteArray twenty = "abcdefghij0123456789";
    QTest::newRow("right") << QByteArray("password") << QByteArray("password") << true;
    QTest::newRow("wrong") << QByteArray("password") << QByteArray("passwore") << false;
    QTest::newRow("wrong by case") << QByteArray("password") << QByteArray("Password") << false;
    QTest::newRow("one byte short") << QByteArray("password") << QByteArray("passwor") << false;
    QTest::newRow("empty") << QByteArray("password") << QByteArray() << false;
    QTest::newRow("non-ASCII") << nonAscii << nonAscii << true;
    // Latin-1 has no Cyrillic letters and no euro sign; toLatin1() puts other bytes in their
    // place, and "ü" becomes one byte instead of two.
    QTest::newRow("non-ASCII in Latin-1")
        << nonAscii << QStringLiteral("Grüße, Ærø — пароль €").toLatin1() << false;
    QTest::newRow("20 characters") << twenty << twenty << true;
    // Shows that the last character of a longer password still counts.
    QTest::newRow("20 characters, 19 given") << twenty << twenty.chopped(1) << false;
}

// The right password opens; any other is refused as a wrong password, never as damage.
void SealedNoteTest::passwords()
{
    QFETCH(QByteArray, sealedWith);
    QFETCH(QByteArray, openedWith);
    QFETCH(bool, opens);
    const QByteArray plain = plainOfSize(3000);
    // Both forms are tried, since an armored file has to be decoded before the password matters.
    for (SealedForm form : {SealedForm::Binary, SealedForm::Armored}) {
        const Outcome outcome = opened(seal(plain, sealedWith, cheap, form), openedWith);
        if (opens) {
            QVERIFY2(!outcome.refusal, qPrintable(outcome.reason));
            QVERIFY(outcome.plain == plain);
        } else {
            verifyRefused(outcome, Refusal::WrongPassword);
        }
    }
}

void SealedNoteTest::workFactors_data()
{
    QTest::addColumn<int>("workFactor");
    QTest::addColumn<bool>("opens");
    // Together with the row for 22, this binds maxWorkFactor: it must be at least 18 and less than
    // 22.
    QTest::newRow("18, as age -p writes") << 18 << true;
    QTest::newRow("the cap") << maxWorkFactor << true;
    QTest::newRow("the cap + 1") << maxWorkFactor + 1 << false;
    QTest::newRow("22, age's own highest") << 22 << false;
    QTest::newRow("40") << 40 << false;
    QTest::newRow("999999999") << 999999999 << false;
}

// Above the cap a file is refused from its header alone: the stanza of a file sealed at 18 is
// given a higher work factor, so that only the number says no (its tag would fail too).
void SealedNoteTest::workFactors()
{
    QFETCH(int, workFactor);
    QFETCH(bool, opens);
    const QByteArray plain = plainOfSize(100);
    if (opens) {
        // Sealing and opening both do the real scrypt work here, and each step up in the factor
        // doubles it.
        const Outcome outcome = opened(seal(plain, "password", workFactor), "password");
        QVERIFY2(!outcome.refusal, qPrintable(outcome.reason));
        QVERIFY(outcome.plain == plain);
        return;
    }
    QByteArray file = seal(plain, "password", cheap);
    // The text must match the value of cheap: with another one, nothing would be replaced and the
    // file would simply open.
    file.replace(" 10\n", " " + QByteArray::number(workFactor) + '\n');
    const Outcome outcome = opened(file, "password");
    verifyRefused(outcome, Refusal::WorkFactorTooHigh);
    // The reason has to name the file's own number.
    QVERIFY2(outcome.reason.contains(QString::number(workFactor)), qPrintable(outcome.reason));
    // Writing keeps to the same cap as reading, so seal() cannot make a note that openSealed()
    // would then turn down.
    try {
        seal(plain, "password", workFactor);
        QFAIL("sealed above the cap");
    } catch (const SealError& error) {
        QCOMPARE(error.refusal(), Refusal::WorkFactorTooHigh);
    }
}

void SealedNoteTest::detection_data()
{
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<SealedForm>("form");
    QTest::newRow("empty") << QByteArray() << SealedForm::Plain;
    QTest::newRow("plain text") << QByteArray("Notes\r\n") << SealedForm::Plain;
    QTest::newRow("version line") << QByteArray("age-encryption.org/v1\n-> ") << SealedForm::Binary;
    // The version number does not matter to detection, but the slash after the name does: without
    // it, as in "version line cut", the text is plain.
    QTest::newRow("another version") << QByteArray("age-encryption.org/v2\n") << SealedForm::Binary;
    QTest::newRow("version line, CR LF")
        << QByteArray("age-encryption.org/v1\r\n") << SealedForm::Binary;
    QTest::newRow("version line cut") << QByteArray("age-encryption.org") << SealedForm::Plain;
    QTest::newRow("version line after a blank")
        << QByteArray(" age-encryption.org/v1\n") << SealedForm::Plain;
    QTest::newRow("armor") << QByteArray("-----BEGIN AGE ENCRYPTED FILE-----\n")
                           << SealedForm::Armored;
    // Blank lines may precede armor, whereas a single space before the binary version line makes
    // the file plain.
    QTest::newRow("armor after blank lines")
        << QByteArray("\r\n \t\n-----BEGIN AGE ENCRYPTED FILE-----\r\n") << SealedForm::Armored;
    QTest::newRow("armor line cut")
        << QByteArray("-----BEGIN AGE ENCRYPTED FILE----") << SealedForm::Plain;
    QTest::newRow("another armor")
        << QByteArray("-----BEGIN PGP MESSAGE-----\n") << SealedForm::Plain;
}

// A plain note that begins as a sealed one is taken as sealed, and since it does not open it is
// refused as damaged: it is never shown as text.
void SealedNoteTest::detection()
{
    QFETCH(QByteArray, start);
    QFETCH(SealedForm, form);
    QCOMPARE(sealedFormOf(start), form);
    // The note's text follows the marker directly, so there is no valid header or armor to read.
    if (form != SealedForm::Plain)
        verifyRefused(opened(start + "Shopping list\r\nMilk\r\n", "password"), Refusal::Damaged);
}

// Needs no display: a QCoreApplication is enough, as nothing here draws or handles windows.
QTEST_GUILESS_MAIN(SealedNoteTest)
#include "test_sealed_note.moc"
