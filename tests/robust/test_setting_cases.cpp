// SPDX-License-Identifier: MIT
// The access password setting in every broken shape: each is reported when the access window
// loads, before any entry is judged, or falls back to the next file as documented; none ever
// accepts an entry that is not the password the setting was made from.

#include "support/harness.h"
#include "unprivileged.h"

#include "access/access_password.h"
#include "app/error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sodium.h>

using namespace keywarden;
using namespace keywarden::testing;

class SettingCasesTest : public QObject {
    Q_OBJECT

private slots:
    void atLoad_data();
    void atLoad();
    void unreadableByTheUser();
};

namespace {

constexpr const char* known = "known password";

// Fixed parts for strings that only need to be well formed: 16 and 32 bytes.
constexpr const char* salt16 = "c2FsdHNhbHRzYWx0c2FsdA";
constexpr const char* digest32 = "ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGk";

QByteArray argon2id(const char* costs, const QByteArray& salt = salt16,
                    const QByteArray& digest = digest32)
{
    return QByteArray("$argon2id$v=19$") + costs + '$' + salt + '$' + digest;
}

// A salt or digest part of this many bytes, as libsodium writes one.
QByteArray part(int bytes)
{
    return QByteArray(bytes, '\x5a').toBase64(QByteArray::OmitTrailingEquals);
}

// A real Argon2id string for the password at these costs.
QByteArray realArgon2id(const char* password, quint64 passes, quint64 memoryKiB)
{
    char digest[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0 ||
        crypto_pwhash_str_alg(digest, password, std::strlen(password), passes, memoryKiB * 1024,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("no argon2id digest");
    return digest;
}

QByteArray argon2iOf(const char* password)
{
    char digest[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0 || crypto_pwhash_argon2i_str(digest, password, std::strlen(password),
                                                       crypto_pwhash_argon2i_OPSLIMIT_MIN,
                                                       crypto_pwhash_argon2i_MEMLIMIT_MIN) != 0)
        throw std::runtime_error("no argon2i digest");
    return digest;
}

QByteArray quoted(const QByteArray& value)
{
    return settingFile(value);
}

QByteArray unquoted(const QByteArray& value)
{
    return "[General]\nAccessPassword=" + value + "\n";
}

// The delivered setting, read from the program's resources independently of the code under test.
AccessPasswordDigest delivered()
{
    QFile file(QLatin1String(AccessPasswordDigest::deliveredSetting));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no delivered setting");
    const auto match = QRegularExpression(QStringLiteral("^AccessPassword=\"([^\"]+)\"$"),
                                          QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(file.readAll()));
    return AccessPasswordDigest::fromSetting(match.captured(1).toUtf8(), QStringLiteral("test"));
}

// Puts the content in place; "<directory>" makes a folder of the file's name, "<dangling>" a
// link to nothing, and a null content leaves no file.
void place(const Harness& h, const QString& path, const QByteArray& content)
{
    if (content.isNull())
        return;
    if (content == "<directory>") {
        QDir().mkpath(path);
    } else if (content == "<dangling>") {
        QDir().mkpath(QFileInfo(path).path());
        QFile::link(QStringLiteral("nothing-here"), path);
    } else {
        h.writeFile(path, content);
    }
}

} // namespace

void SettingCasesTest::atLoad_data()
{
    QTest::addColumn<QByteArray>("user");   // the user's keywarden.conf
    QTest::addColumn<QByteArray>("system"); // the system's
    // What happens: "report: <reason>" at load, naming the user's or the system's file;
    // "accepts" (the known password is accepted, nothing else is); "delivered" (the delivered
    // setting is in use, and the known password is refused); "refuses" (taken in without a
    // report, and the known password is refused); "loads" (taken in without a report, and no
    // entry judged, as that would cost too much).
    QTest::addColumn<QString>("outcome");

    const QByteArray good = cheapDigest(known);
    const QByteArray none;

    // clang-format off
    QTest::newRow("no file at all")           << none << none << "delivered";
    QTest::newRow("missing key in every file") << QByteArray("[General]\nOther=1\n") << QByteArray("[General]\nOther=2\n") << "delivered";
    QTest::newRow("key in another section")   << QByteArray("[Elsewhere]\nAccessPassword=\"" + good + "\"\n") << none << "delivered";
    QTest::newRow("quoted")                   << quoted(good)   << none << "accepts";
    QTest::newRow("unquoted")                 << unquoted(good) << none << "accepts";
    QTest::newRow("system file")              << none << quoted(good) << "accepts";
    QTest::newRow("user file before system")  << quoted(good) << quoted(cheapDigest("other")) << "accepts";
    QTest::newRow("user without key, system") << QByteArray("[General]\n") << unquoted(good) << "accepts";
    QTest::newRow("broken user, good system") << unquoted("plain") << quoted(good) << "report user: it is not an Argon2id digest string (one starts with $argon2id$)";
    QTest::newRow("empty value")              << unquoted("") << none << "report user: the value is empty";
    QTest::newRow("empty quoted value")       << quoted("")   << none << "report user: the value is empty";
    QTest::newRow("plain text")               << unquoted(known) << none << "report user: it is not an Argon2id digest string (one starts with $argon2id$)";
    QTest::newRow("argon2i")                  << quoted(argon2iOf(known)) << none << "report user: it is not an Argon2id digest string (one starts with $argon2id$)";
    QTest::newRow("bcrypt $2y$")              << quoted("$2y$10$abcdefghijklmnopqrstuu5Zl0ZzQK1qJ1a9Y8m5cZ0w8Qp3kOaW") << none << "report user: it is not an Argon2id digest string (one starts with $argon2id$)";
    QTest::newRow("version missing")          << quoted("$argon2id$m=8,t=1,p=1$" + QByteArray(salt16) + "$" + digest32) << none << "report user: it does not have the four fields version, costs, salt and digest";
    QTest::newRow("digest cut off")           << quoted(good.left(good.lastIndexOf('$'))) << none << "report user: it does not have the four fields version, costs, salt and digest";
    QTest::newRow("digest cut by 1")          << quoted(argon2id("m=8,t=1,p=1", salt16, "ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXN0Z")) << none << "report user: its digest is not valid base64";
    QTest::newRow("digest with stray bits")  << quoted(argon2id("m=8,t=1,p=1", salt16, "ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGl")) << none << "report user: its digest is not valid base64";
    QTest::newRow("salt with a stray *")      << quoted(argon2id("m=8,t=1,p=1", "c2FsdHNhbHRzYWx0c2Fsd*")) << none << "report user: its salt is not valid base64";
    QTest::newRow("salt padded with =")       << quoted(argon2id("m=8,t=1,p=1", "c2FsdHNhbHRzYWx0c2FsdA==")) << none << "report user: its salt is not valid base64";
    QTest::newRow("salt of 8 bytes")          << quoted(argon2id("m=8,t=1,p=1", "c2FsdHNhbHQ")) << none << "report user: its salt of 8 bytes is shorter than the 16 bytes it needs";
    QTest::newRow("digest of 8 bytes")        << quoted(argon2id("m=8,t=1,p=1", salt16, "ZGlnZXN0ZGk")) << none << "report user: its digest of 8 bytes is shorter than the 16 bytes it needs";
    QTest::newRow("memory 4 TiB")             << quoted(argon2id("m=4294967296,t=1,p=1")) << none << "report user: its memory cost of 4294967296 KiB lies outside 8 to 1048576 KiB";
    QTest::newRow("memory 1 GiB + 1 KiB")     << quoted(argon2id("m=1048577,t=1,p=1")) << none << "report user: its memory cost of 1048577 KiB lies outside 8 to 1048576 KiB";
    QTest::newRow("memory of 11 digits")      << quoted(argon2id("m=10000000000,t=1,p=1")) << none << "report user: its cost parameters are not plain decimal numbers";
    QTest::newRow("2^32 passes")              << quoted(argon2id("m=8,t=4294967296,p=1")) << none << "report user: its 4294967296 passes lie outside 1 to 16";
    QTest::newRow("0 passes")                 << quoted(argon2id("m=8,t=0,p=1")) << none << "report user: its 0 passes lie outside 1 to 16";
    QTest::newRow("4 lanes")                  << quoted(argon2id("m=64,t=1,p=4")) << none << "report user: it asks for 4 lanes where only 1 is supported";
    QTest::newRow("passes with a leading 0")  << quoted(argon2id("m=8,t=01,p=1")) << none << "report user: its cost parameters are not plain decimal numbers";
    QTest::newRow("negative memory")          << quoted(argon2id("m=-8,t=1,p=1")) << none << "report user: its cost parameters are not plain decimal numbers";
    // The caps at their edges: the last value taken in and the first one refused, each way.
    QTest::newRow("16 passes, the most")      << quoted(realArgon2id(known, 16, 8)) << none << "accepts";
    QTest::newRow("17 passes")                << quoted(argon2id("m=8,t=17,p=1")) << none << "report user: its 17 passes lie outside 1 to 16";
    QTest::newRow("1 pass and 8 KiB, the least") << quoted(realArgon2id(known, 1, 8)) << none << "accepts";
    QTest::newRow("memory 7 KiB")             << quoted(argon2id("m=7,t=1,p=1")) << none << "report user: its memory cost of 7 KiB lies outside 8 to 1048576 KiB";
    QTest::newRow("memory 1 GiB, the most")   << quoted(argon2id("m=1048576,t=1,p=1")) << none << "loads";
    QTest::newRow("1 GiB and 16 passes")      << quoted(argon2id("m=1048576,t=16,p=1")) << none << "loads";
    QTest::newRow("salt of 16 bytes, the least") << quoted(argon2id("m=8,t=1,p=1", part(16))) << none << "refuses";
    QTest::newRow("salt of 15 bytes")         << quoted(argon2id("m=8,t=1,p=1", part(15))) << none << "report user: its salt of 15 bytes is shorter than the 16 bytes it needs";
    QTest::newRow("digest of 16 bytes, the least") << quoted(argon2id("m=8,t=1,p=1", salt16, part(16))) << none << "refuses";
    QTest::newRow("digest of 15 bytes")       << quoted(argon2id("m=8,t=1,p=1", salt16, part(15))) << none << "report user: its digest of 15 bytes is shorter than the 16 bytes it needs";
    // The length of the whole string is what holds the salt and the digest.
    QTest::newRow("salt of 57 bytes, the most") << quoted(argon2id("m=8,t=1,p=1", part(57), part(16))) << none << "refuses";
    QTest::newRow("salt of 58 bytes")         << quoted(argon2id("m=8,t=1,p=1", part(58), part(16))) << none << "report user: it is 128 characters long, more than the 127 of an Argon2id digest string";
    QTest::newRow("digest of 57 bytes, the most") << quoted(argon2id("m=8,t=1,p=1", part(16), part(57))) << none << "refuses";
    QTest::newRow("digest of 58 bytes")       << quoted(argon2id("m=8,t=1,p=1", part(16), part(58))) << none << "report user: it is 128 characters long, more than the 127 of an Argon2id digest string";
    QTest::newRow("127 characters, the most") << quoted(argon2id("m=16,t=1,p=1", part(57), part(16))) << none << "refuses";
    QTest::newRow("128 characters")           << quoted(argon2id("m=128,t=1,p=1", part(57), part(16))) << none << "report user: it is 128 characters long, more than the 127 of an Argon2id digest string";
    QTest::newRow("file a directory")         << QByteArray("<directory>") << none << "report user: the file is a directory";
    QTest::newRow("file a dangling link")     << QByteArray("<dangling>") << none << "report user: the file is a link to nothing";
    QTest::newRow("not INI: no =")            << QByteArray("garbage \x01\x02 and no equals sign\n") << none << "report user: the file is not a valid INI file";
    QTest::newRow("not INI: open section")    << QByteArray("[General\n" + unquoted(good)) << none << "report user: the file is not a valid INI file";
    QTest::newRow("not INI after a good key") << QByteArray(quoted(good) + "\xff\xfe garbage\n") << none << "report user: the file is not a valid INI file";
    QTest::newRow("not INI in the system's")  << none << QByteArray("garbage\n") << "report system: the file is not a valid INI file";
    QTest::newRow("unterminated quote")       << QByteArray("[General]\nAccessPassword=\"" + good + "\n") << none << "report user: its digest is not valid base64";
    // clang-format on
}

void SettingCasesTest::atLoad()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, system);
    QFETCH(QString, outcome);

    Harness h;
    place(h, h.userSettingPath(), user);
    place(h, h.systemSettingPath(), system);
    h.writeNotes("notes\r\n");
    h.start();

    if (outcome.startsWith(QLatin1String("report"))) {
        // Reported at load: the program ends before the access window takes any entry.
        const QString file = outcome.startsWith(QLatin1String("report user"))
                                 ? h.userSettingPath()
                                 : h.systemSettingPath();
        const QString reason = outcome.section(QLatin1String(": "), 1);
        QCOMPARE(h.reports().size(), 1);
        QCOMPARE(h.reports().first(),
                 QStringLiteral("The access password setting AccessPassword in %1 is unusable: %2")
                     .arg(file, reason));
        QCOMPARE(h.endStatus(), std::optional<ExitStatus>(Failed));
        QVERIFY(!h.form1().host() || !h.form1().host()->isVisible());
        return;
    }

    QVERIFY2(h.reports().isEmpty(), qPrintable(h.reports().join(QLatin1Char('\n'))));
    QVERIFY(!h.ended());
    if (outcome == QLatin1String("loads"))
        return;
    if (outcome == QLatin1String("delivered"))
        QVERIFY(h.form1().AccessPassword == delivered());

    // Near misses are refused whatever the setting; the known password only by its own digest.
    for (const char* wrong : {"Known password", "known password "}) { // two of the three tries
        h.typePassword(QLatin1String(wrong));
        QVERIFY2(!h.pressOk(), wrong);
    }
    h.typePassword(QLatin1String(known));
    QCOMPARE(h.pressOk(), outcome == QLatin1String("accepts"));
}

// An unreadable setting file, read as a user who lacks the permission (root may read anything).
void SettingCasesTest::unreadableByTheUser()
{
    Harness h;
    h.writeFile(h.userSettingPath(), quoted(cheapDigest(known)));
    // Readable neither by its owner nor by others: refused to the user running the tests and to
    // the unprivileged user that root runs the probe as.
    QVERIFY(QFile::setPermissions(h.userSettingPath(), QFile::WriteOwner));
    openPathForOthers(h.userSettingPath());
    const QString configDir = QFileInfo(QFileInfo(h.userSettingPath()).path()).path();

    const ProbeRun run = runProbeUnprivileged({QStringLiteral("settings"), configDir}, h.workDir());
    if (!run.ran)
        QSKIP(qPrintable(QStringLiteral("no unprivileged user to read as: ") + run.why));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.startsWith(QStringLiteral("The access password setting AccessPassword in "
                                                  "%1 is unusable: the file cannot be read: ")
                                       .arg(h.userSettingPath())),
             qPrintable(run.output));
    QVERIFY2(run.output.contains(QLatin1String("ermission denied")), qPrintable(run.output));

    QVERIFY(QFile::setPermissions(h.userSettingPath(), QFile::ReadOwner | QFile::ReadOther));
    const ProbeRun readable =
        runProbeUnprivileged({QStringLiteral("settings"), configDir}, h.workDir());
    QCOMPARE(readable.output, QStringLiteral("ok 1"));
}

QTEST_MAIN(SettingCasesTest)
#include "test_setting_cases.moc"
