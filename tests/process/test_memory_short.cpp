// SPDX-License-Identifier: MIT
// An entry judged while Argon2id cannot get its memory: an error report and the end with the
// error status, never a refusal and never a spent try. A notes file too large for the memory
// left: a report that says so, naming the file and its size.

#include "support/harness.h"

#include "notes/sealed_note.h"

#include <QFile>
#include <QTest>

#include <sodium.h>

#include <limits>

#include <sys/resource.h>

using namespace keywarden;
using namespace keywarden::testing;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro, Clang through __has_feature; either way the flag is
// a constant that initTestCase can read with a plain if.
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
constexpr bool addressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool addressSanitizer = false;
#endif

const QByteArray password = "Lantern8Saga";
constexpr quint64 argonMemory = 64 * 1024 * 1024; // libsodium's interactive level

// What crypto_pwhash_str makes for the password at 64 MiB: a salt of 16 bytes.
QByteArray digestOfPassword()
{
    std::array<char, crypto_pwhash_STRBYTES> digest{};
    if (crypto_pwhash_str(digest.data(), password.constData(), quint64(password.size()), 1,
                          argonMemory) != 0)
        qFatal("crypto_pwhash_str failed");
    // The encoded digest ends in a NUL inside the larger array, and this constructor stops there,
    // so no padding gets into the setting.
    return QByteArray(digest.data());
}

// A usable setting with a salt of 32 bytes, which crypto_pwhash_str never writes; no known
// password matches its digest.
const QByteArray longSaltSetting =
    "$argon2id$v=19$m=65536,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdHNhbHRzYWx0c2FsdHNhbHQ$"
    "ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGk";

// Returns bytes, while the kernel writes kB: for "VmSize:   123456 kB" the label is cut off,
// "123456" is taken and 126418944 returned.
quint64 addressSpaceInUse()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/status");
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toULongLong() * 1024;
    qFatal("no VmSize in /proc/self/status");
}

// Holds the address space to what is in use now and `margin` more; by default less than
// Argon2id needs, and far less than the 256 MiB of scrypt at the work factor that age -p writes.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(quint64 margin = argonMemory / 4)
    {
        if (::getrlimit(RLIMIT_AS, &previous_) != 0)
            qFatal("getrlimit failed");
        const rlimit tight{addressSpaceInUse() + margin, previous_.rlim_max};
        if (::setrlimit(RLIMIT_AS, &tight) != 0)
            qFatal("setrlimit RLIMIT_AS failed");
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &previous_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit previous_{};
};

// Presses OK, under the limit when `limited`; whether the information window was shown.
bool pressOkWithin(Harness& h, bool limited)
{
    std::optional<AddressSpaceLimit> limit;
    if (limited)
        limit.emplace();
    return h.pressOk();
}

} // namespace

class MemoryShortTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (addressSanitizer)
            QSKIP("AddressSanitizer reserves terabytes of address space for its shadow memory, "
                  "so a limit on the address space cannot apply");
        QVERIFY(sodium_init() >= 0);
    }
    void entryJudged_data();
    void entryJudged();
    void sealedNoteOpened_data();
    void sealedNoteOpened();
    void notesTooLarge_data();
    void notesTooLarge();
};

void MemoryShortTest::entryJudged_data()
{
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("limited");
    QTest::addColumn<QString>("outcome"); // "opens", "refused" or "report"

    // Computed before any row runs, so with no limit in force: making the digest itself takes the
    // 64 MiB.
    const QByteArray usual = digestOfPassword();
    QTest::newRow("right, enough memory") << usual << password << false << "opens";
    QTest::newRow("wrong, enough memory") << usual << QByteArray("wrong") << false << "refused";
    QTest::newRow("right, memory short") << usual << password << true << "report";
    QTest::newRow("wrong, memory short") << usual << QByteArray("wrong") << true << "report";
    // Even an empty entry must end in the report, not in a refusal that skips the hashing.
    QTest::newRow("empty, memory short") << usual << QByteArray() << true << "report";
    QTest::newRow("long salt, enough memory")
        << longSaltSetting << QByteArray("wrong") << false << "refused";
    QTest::newRow("long salt, memory short")
        << longSaltSetting << QByteArray("wrong") << true << "report";
}

void MemoryShortTest::entryJudged()
{
    QFETCH(QByteArray, setting);
    QFETCH(QByteArray, entry);
    QFETCH(bool, limited);
    QFETCH(QString, outcome);

    Harness h;
    h.writeFile(h.userSettingPath(), settingFile(setting));
    h.writeNotes("notes\r\n");
    h.start();
    QVERIFY(h.reports().isEmpty());
    h.typePassword(QString::fromUtf8(entry));

    const bool opened = pressOkWithin(h, limited);

    QCOMPARE(opened, outcome == QLatin1String("opens"));
    if (outcome == QLatin1String("report")) {
        QCOMPARE(h.reports(),
                 QStringList(QStringLiteral("Not enough memory to check the access password: "
                                            "Argon2id could not get the 65536 KiB that the "
                                            "setting AccessPassword asks for")));
        QCOMPARE(h.endStatus(), std::optional<ExitStatus>(Failed));
        QCOMPARE(h.caption("Label12"), QStringLiteral("3")); // no try spent
        QCOMPARE(h.caption("Label10"), QStringLiteral("???"));
        return;
    }
    QVERIFY(h.reports().isEmpty());
    QVERIFY(!h.ended());
    QCOMPARE(h.caption("Label12"),
             QString::fromLatin1(outcome == QLatin1String("refused") ? "2" : "3"));
}

void MemoryShortTest::sealedNoteOpened_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("limited");
    QTest::addColumn<QString>("said"); // in the report; empty when the note opens

    QTest::newRow("right, enough memory") << password << false << QString();
    QTest::newRow("right, memory short") << password << true << "not enough memory";
    QTest::newRow("wrong, enough memory")
        << QByteArray("wrong") << false << "sealed with another password";
}

// A sealed note at age's usual work factor behind a gate that needs next to no memory: with
// scrypt short of memory, the report says that, never that the password is another.
void MemoryShortTest::sealedNoteOpened()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, limited);
    QFETCH(QString, said);

    Harness h;
    h.writeFile(h.userSettingPath(), settingFile(cheapDigest(entry)));
    h.writeNotes(seal("sealed notes\r\n", password, defaultWorkFactor));
    h.start();
    h.typePassword(QString::fromUtf8(entry));
    const bool opened = pressOkWithin(h, limited);
    QCOMPARE(opened, said.isEmpty());
    if (said.isEmpty()) {
        QVERIFY(h.reports().isEmpty());
        return;
    }
    QCOMPARE(h.reports().size(), 1);
    QVERIFY2(h.reports().first().contains(said), qPrintable(h.reports().first()));
    QVERIFY(!h.reports().first().contains(QLatin1String("another password")) ||
            said.contains(QLatin1String("another password")));
}

void MemoryShortTest::notesTooLarge_data()
{
    QTest::addColumn<quint64>("margin");
    // Argon2id's 64 MiB fit in both, and are freed before the notes file is read.
    QTest::newRow("the read cannot get its memory") << quint64(256) * 1024 * 1024;
    QTest::newRow("the notes box cannot hold it") << quint64(2560) * 1024 * 1024;
}

// A sparse notes file of the largest length that can be read, 2 GiB - 1, with less memory
// left than reading it and filling the notes box take.
void MemoryShortTest::notesTooLarge()
{
    QFETCH(quint64, margin);
    constexpr qint64 size = std::numeric_limits<qint32>::max();

    Harness h;
    h.writeFile(h.userSettingPath(), settingFile(digestOfPassword()));
    h.writeNotes({});
    QVERIFY(QFile::resize(h.notesPath(), size));
    h.start();
    h.typePassword(QString::fromUtf8(password));
    bool opened = false;
    {
        AddressSpaceLimit limit(margin);
        opened = h.pressOk();
    }

    QVERIFY(!opened);
    QCOMPARE(h.reports(),
             QStringList(QStringLiteral("The notes file \"loading.dlc\" (%1) does not fit in "
                                        "memory: it is 2147483647 bytes long (2.00 GiB), more "
                                        "than the program could get the memory for to read it "
                                        "and show it")
                             .arg(h.notesPath())));
    QCOMPARE(h.endStatus(), std::optional<ExitStatus>(Failed));
}

QTEST_MAIN(MemoryShortTest)
#include "test_memory_short.moc"
