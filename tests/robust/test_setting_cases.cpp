// SPDX-License-Identifier: MIT
// The access password setting in every broken shape: each is reported when the access window
// loads, before any entry is judged, or falls back to the next file as documented; none ever
// accepts an entry that is not the password the setting was made from. A file or folder that
// someone else could write, or that is no regular file, is refused with the command that fixes
// it, whatever takes its place between a look at it and the read.

#include "support/harness.h"
#include "unprivileged.h"

#include "base/error.h"
#include "base/file_descriptor.h"
#include "setting/access_password.h"
#include "setting/setting_place.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <sodium.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace keywarden;
using namespace keywarden::testing;

class SettingCasesTest : public QObject {
    Q_OBJECT

private slots:
    void atLoad_data();
    void atLoad();
    void onDisk_data();
    void onDisk();
    void fifoNeverBlocks();
    void hugeSparseFileRefusedUnread();
    void relativeConfigFoldersIgnored();
    void unreadableByTheUser();
    void trustOfEachFolder_data();
    void trustOfEachFolder();
    void fixNamesTheOwner_data();
    void fixNamesTheOwner();
    void removalFixAsAnotherUser_data();
    void removalFixAsAnotherUser();
    void quotedPathInTheFix();
    void grownPastTheCapRefused();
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
    } else if (content.startsWith("<link to ")) {
        // "<link to /dev/null>", "<link to a folder>": the user's own link to what is no file.
        QDir().mkpath(QFileInfo(path).path());
        QString target = QString::fromUtf8(content.mid(9).chopped(1));
        if (target == QLatin1String("a folder")) {
            target = QFileInfo(path).path() + QStringLiteral("/elsewhere");
            QDir().mkpath(target);
        }
        QFile::link(target, path);
    } else if (content == "<keywarden a file>") {
        QDir().mkpath(QFileInfo(QFileInfo(path).path()).path());
        h.writeFile(QFileInfo(path).path(), quoted(cheapDigest(known)));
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
    QTest::newRow("file a directory")         << QByteArray("<directory>") << none << "report user: the file is a directory, not a regular file; to fix it, remove it: rmdir <file>";
    // What goes is the user's own link, which plain rm removes.
    QTest::newRow("link to a device")         << QByteArray("<link to /dev/null>") << none << "report user: the file is a character device, not a regular file; to fix it, remove it: rm <file>";
    QTest::newRow("link to a folder")         << QByteArray("<link to a folder>") << none << "report user: the file is a directory, not a regular file; to fix it, remove it: rm <file>";
    // A keywarden that is no folder holds no setting: the next configuration folder is looked in.
    QTest::newRow("keywarden a file, system next") << QByteArray("<keywarden a file>") << quoted(good) << "accepts";
    QTest::newRow("file a dangling link")     << QByteArray("<dangling>") << none << "report user: the file is a link to nothing";
    QTest::newRow("not INI: no =")            << QByteArray("garbage \x01\x02 and no equals sign\n") << none << "report user: the file is not a valid INI file";
    QTest::newRow("not INI: open section")    << QByteArray("[General\n" + unquoted(good)) << none << "report user: the file is not a valid INI file";
    QTest::newRow("not INI after a good key") << QByteArray(quoted(good) + "\xff\xfe garbage\n") << none << "report user: the file is not a valid INI file";
    QTest::newRow("not INI in the system's")  << none << QByteArray("garbage\n") << "report system: the file is not a valid INI file";
    // QSettings ends an unclosed quote at the end of the line, which then belongs to the value.
    QTest::newRow("unterminated quote")       << QByteArray("[General]\nAccessPassword=\"" + good + "\n") << none << "report user: its digest is not valid base64";
    QTest::newRow("quote across lines")       << QByteArray("[General]\nAccessPassword=\"" + good + "\n\"\n") << none << "report user: its digest is not valid base64";
    // A backslash at the end of a line joins the next one to it, with nothing between.
    QTest::newRow("value continued on a line") << QByteArray("[General]\nAccessPassword=\"" + good.left(20) + "\\\n" + good.mid(20) + "\"\n") << none << "accepts";
    QTest::newRow("comments, blanks, [general]") << QByteArray("; made by hand\n\n  [general]  \n  AccessPassword = \"" + good + "\" ; kept\n") << none << "accepts";
    // QSettings takes no byte-order mark: the line it starts is no section, nor a key.
    QTest::newRow("UTF-8 mark")               << QByteArray("\xef\xbb\xbf[General]\n" + quoted(good).mid(10)) << none << "report user: the file is not a valid INI file";
    QTest::newRow("the last of two keys")     << QByteArray(unquoted("plain") + unquoted(good)) << none << "accepts";
    QTest::newRow("keys before any section")  << QByteArray(quoted(good).mid(10) + "[Other]\n" + unquoted("plain").mid(10)) << none << "accepts";
    QTest::newRow("key in a later [General]") << QByteArray("[Other]\nx=1\n[General]\n" + unquoted(good)) << none << "accepts";
    QTest::newRow("key in another case")      << QByteArray("[General]\naccesspassword=\"" + good + "\"\n") << none << "delivered";
    // clang-format on
}

// Starts the program on the settings in place and checks the outcome, as the tables give it.
void checkStart(Harness& h, const QString& outcome)
{
    h.writeNotes("notes\r\n");
    h.start();

    if (outcome.startsWith(QLatin1String("report"))) {
        // Reported at load: the program ends before the access window takes any entry.
        const QString file = outcome.startsWith(QLatin1String("report user"))
                                 ? h.userSettingPath()
                                 : h.systemSettingPath();
        const QString reason =
            outcome.section(QLatin1String(": "), 1, -1)
                .replace(QLatin1String("<file>"), file)
                .replace(QLatin1String("<folder>"), QFileInfo(file).path())
                .replace(QLatin1String("<config>"), QFileInfo(QFileInfo(file).path()).path())
                .replace(QLatin1String("<me>"), QString::fromStdString(userName(::geteuid())));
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

void SettingCasesTest::atLoad()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, system);
    QFETCH(QString, outcome);

    Harness h;
    place(h, h.userSettingPath(), user);
    place(h, h.systemSettingPath(), system);
    checkStart(h, outcome);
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

namespace {

bool setMode(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// The setting holding the known password's digest, padded with a comment to `size` bytes.
QByteArray paddedSetting(int size)
{
    QByteArray content = quoted(cheapDigest(known));
    if (size > content.size())
        content += ';' + QByteArray(size - content.size() - 2, 'x') + '\n';
    return content;
}

} // namespace

// The user's setting and its folder as they lie on disk: what kind of file, its mode and size,
// its folder's mode, and who owns them. Files that the user alone (or root) can write are taken
// in; every other shape is refused naming what is wrong and the command that fixes it.
void SettingCasesTest::onDisk_data()
{
    QTest::addColumn<QString>("shape"); // file, link to file, link to folder
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("size"); // the file padded to this many bytes; 0 leaves it as it is
    QTest::addColumn<bool>("foreignFile");   // owned by the user nobody
    QTest::addColumn<bool>("foreignFolder"); // the same for the keywarden folder
    QTest::addColumn<QString>("outcome");    // as in atLoad; <file>, <folder>, <me> filled in

    const QString writable = QStringLiteral(
        "report user: the file can be written by others than its owner (mode %1), so they could "
        "choose the access password; to fix it: chmod go-w <file>");
    const QString folderWritable = QStringLiteral(
        "report user: its folder <folder> can be written by others than its owner (mode %1), so "
        "they could put a setting of their own in it; to fix it: chmod go-w <folder>");
    // clang-format off
    QTest::newRow("0600")                 << "file" << 0600 << 0700 << 0 << false << false << "accepts";
    QTest::newRow("0644")                 << "file" << 0644 << 0755 << 0 << false << false << "accepts";
    QTest::newRow("0400, read-only")      << "file" << 0400 << 0500 << 0 << false << false << "accepts";
    QTest::newRow("0664")                 << "file" << 0664 << 0700 << 0 << false << false << writable.arg("0664");
    QTest::newRow("0666")                 << "file" << 0666 << 0700 << 0 << false << false << writable.arg("0666");
    QTest::newRow("0602, others only")    << "file" << 0602 << 0700 << 0 << false << false << writable.arg("0602");
    QTest::newRow("folder 0777")          << "file" << 0600 << 0777 << 0 << false << false << folderWritable.arg("0777");
    QTest::newRow("folder 1777, sticky")  << "file" << 0600 << 01777 << 0 << false << false << folderWritable.arg("1777");
    QTest::newRow("folder 0775")          << "file" << 0600 << 0775 << 0 << false << false << folderWritable.arg("0775");
    QTest::newRow("64 KiB, the most")     << "file" << 0600 << 0700 << 65536 << false << false << "accepts";
    QTest::newRow("64 KiB and 1 byte")    << "file" << 0600 << 0700 << 65537 << false << false
        << "report user: the file is 65537 bytes long, more than the 65536 bytes a setting may have; to fix it, write a new one with keywarden-passwd";
    QTest::newRow("another owner's file") << "file" << 0600 << 0700 << 0 << true << false
        << "report user: the file belongs to nobody, not to you or root, so nobody could choose the access password; to fix it: sudo chown <me> <file>";
    QTest::newRow("another owner's folder") << "file" << 0600 << 0755 << 0 << false << true
        << "report user: its folder <folder> belongs to nobody, not to you or root, so nobody could put a setting of their own in it; to fix it: sudo chown <me> <folder>";
    // Dotfile managers link the file or its folder to where they keep it: the place linked to is
    // what is judged.
    QTest::newRow("link to a 0600 file")  << "link to file" << 0600 << 0700 << 0 << false << false << "accepts";
    QTest::newRow("link to a 0666 file")  << "link to file" << 0666 << 0700 << 0 << false << false << writable.arg("0666");
    QTest::newRow("link to another owner's file") << "link to file" << 0600 << 0700 << 0 << true << false
        << "report user: the file belongs to nobody, not to you or root, so nobody could choose the access password; to fix it: sudo chown <me> <file>";
    QTest::newRow("link to a 0755 folder") << "link to folder" << 0600 << 0755 << 0 << false << false << "accepts";
    QTest::newRow("link to a 0777 folder") << "link to folder" << 0600 << 0777 << 0 << false << false
        << "report user: its folder <folder> can be written by others than its owner (mode 0777), so they could put a setting of their own in it; to fix it: chmod go-w <folder>";
    // clang-format on
}

void SettingCasesTest::onDisk()
{
    QFETCH(QString, shape);
    QFETCH(int, fileMode);
    QFETCH(int, folderMode);
    QFETCH(int, size);
    QFETCH(bool, foreignFile);
    QFETCH(bool, foreignFolder);
    QFETCH(QString, outcome);

    Harness h;
    QString why;
    const auto other = otherUser(h.workDir(), why);
    if ((foreignFile || foreignFolder) && !other)
        QSKIP(qPrintable(why));

    const QString folder = QFileInfo(h.userSettingPath()).path();
    const QString elsewhere = QFileInfo(h.workDir()).path() + QStringLiteral("/dotfiles");
    QString realFolder = folder;
    QString realFile = h.userSettingPath();
    if (shape == QLatin1String("link to file")) {
        realFile = elsewhere + QStringLiteral("/keywarden.conf");
        QDir().mkpath(folder);
        QVERIFY(QFile::link(realFile, h.userSettingPath()));
    } else if (shape == QLatin1String("link to folder")) {
        realFolder = elsewhere;
        realFile = elsewhere + QStringLiteral("/keywarden.conf");
        QDir().mkpath(QFileInfo(folder).path());
        QVERIFY(QFile::link(elsewhere, folder));
    }
    h.writeFile(realFile, paddedSetting(size));
    if (size > 0)
        QCOMPARE(QFileInfo(realFile).size(), qint64(size));
    QVERIFY(setMode(realFile, fileMode));
    QVERIFY(setMode(realFolder, folderMode));
    if (foreignFile)
        QCOMPARE(::chown(QFile::encodeName(realFile).constData(), *other, gid_t(-1)), 0);
    if (foreignFolder)
        QCOMPARE(::chown(QFile::encodeName(realFolder).constData(), *other, gid_t(-1)), 0);

    // The links' own paths are the ones named, as the user knows the setting by them; chmod and
    // chown follow a link.
    checkStart(h, outcome);
    QVERIFY(setMode(realFolder, 0700)); // so that the harness can clean up
}

// A FIFO at the setting's place is refused at once: nothing waits for a writer. Neither does a
// FIFO swapped in for the file over and over while the setting is taken in again and again: the
// file is opened once, and the kind of what that opening found is what is judged, so each take
// either reads the whole file or refuses the FIFO. A look by name followed by an open by name
// (as before) blocks here on the first FIFO it opens.
void SettingCasesTest::fifoNeverBlocks()
{
    Harness h;
    const QString configDir = QFileInfo(QFileInfo(h.userSettingPath()).path()).path();
    const QByteArray path = QFile::encodeName(h.userSettingPath());
    QDir().mkpath(QFileInfo(h.userSettingPath()).path());
    QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    const QString refused = QStringLiteral(
        "The access password setting AccessPassword in DIR/keywarden/keywarden.conf is unusable: "
        "the file is a FIFO, not a regular file; to fix it, remove it: rm "
        "DIR/keywarden/keywarden.conf");

    const ProbeRun before = runProbe(
        {QStringLiteral("settings-repeat"), QStringLiteral("1"), configDir}, h.workDir(), 20);
    QVERIFY2(before.ran, qPrintable(QStringLiteral("a FIFO placed before start: ") + before.why));
    QCOMPARE(before.output, QStringLiteral("1\t") + refused);

    const QByteArray good = quoted(cheapDigest(known));
    const QByteArray spareFile = path + ".file";
    const QByteArray spareFifo = path + ".fifo";
    std::atomic<bool> stop = false;
    std::atomic<int> swaps = 0;
    std::thread swapper([&] {
        while (!stop) {
            QFile file(QFile::decodeName(spareFile));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(good) < 0)
                return;
            file.close();
            ::rename(spareFile.constData(), path.constData());
            ::mkfifo(spareFifo.constData(), 0600);
            ::rename(spareFifo.constData(), path.constData());
            ++swaps;
        }
    });
    const ProbeRun during = runProbe(
        {QStringLiteral("settings-repeat"), QStringLiteral("300"), configDir}, h.workDir(), 20);
    stop = true;
    swapper.join();
    QVERIFY2(during.ran,
             qPrintable(QStringLiteral("a FIFO swapped in again and again: ") + during.why));
    QVERIFY(swaps > 0);
    qInfo("%d swaps; the outcomes:\n%s", int(swaps), qPrintable(during.output));
    for (const QString& line : during.output.split(QLatin1Char('\n'))) {
        const QString said = line.section(QLatin1Char('\t'), 1);
        QVERIFY2(said == QLatin1String("ok 1") || said == refused, qPrintable(line));
    }
}

// A sparse file of 1 GiB, which costs nothing on disk, is refused from its size alone: the
// process's peak memory grows by less than 1 MiB while it is refused.
void SettingCasesTest::hugeSparseFileRefusedUnread()
{
    Harness h;
    const QString configDir = QFileInfo(QFileInfo(h.userSettingPath()).path()).path();
    h.writeFile(h.userSettingPath(), quoted(cheapDigest(known)));
    QFile file(h.userSettingPath());
    QVERIFY(file.resize(qint64(1) << 30));

    const ProbeRun run = runProbe({QStringLiteral("settings-peak"), configDir}, h.workDir(), 20);
    QVERIFY2(run.ran, qPrintable(run.why));
    static const QRegularExpression said(QStringLiteral("^peak grew by (-?\\d+) KiB: (.*)$"));
    const auto match = said.match(run.output);
    QVERIFY2(match.hasMatch(), qPrintable(run.output));
    QCOMPARE(match.captured(2),
             QStringLiteral("The access password setting AccessPassword in "
                            "DIR/keywarden/keywarden.conf is unusable: the file is 1073741824 "
                            "bytes long, more than the 65536 bytes a setting may have; to fix it, "
                            "write a new one with keywarden-passwd"));
    // Reading the file would grow the peak by its whole GiB; the refusal itself takes about a
    // MiB, more in the sanitizer build, whose shadow memory comes with every allocation.
    QVERIFY2(match.captured(1).toLongLong() < 16 * 1024, qPrintable(run.output));
}

// A relative XDG_CONFIG_HOME or entry of XDG_CONFIG_DIRS is ignored, not taken from the current
// folder: the user's setting is then the one in ~/.config, and the system's in the absolute
// entries.
void SettingCasesTest::relativeConfigFoldersIgnored()
{
    Harness h;
    const QString home = QFileInfo(h.workDir()).path() + QStringLiteral("/home");
    const QString system = QFileInfo(h.systemSettingPath()).path();
    const QByteArray previousHome = qgetenv("HOME");
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", previousHome); });
    qputenv("HOME", QFile::encodeName(home));
    // What the relative entries would name, seen from the current folder.
    h.writeFile(h.workDir() + QStringLiteral("/config/keywarden/keywarden.conf"),
                quoted(cheapDigest("relative user")));
    h.writeFile(h.workDir() + QStringLiteral("/system/keywarden/keywarden.conf"),
                quoted(cheapDigest("relative system")));

    qputenv("XDG_CONFIG_HOME", "config");
    qputenv("XDG_CONFIG_DIRS", QByteArray("system:") + QFile::encodeName(QFileInfo(system).path()));
    // No setting in ~/.config: the system's absolute entry is next.
    h.writeFile(h.systemSettingPath(), quoted(cheapDigest(known)));
    checkStart(h, QStringLiteral("accepts"));

    Harness second;
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", "config");
    qputenv("XDG_CONFIG_DIRS", "system");
    second.writeFile(second.workDir() + QStringLiteral("/config/keywarden/keywarden.conf"),
                     quoted(cheapDigest("relative user")));
    // Only relative system entries: /etc/xdg, as when the variable is unset, and the user's own
    // setting in ~/.config before it.
    second.writeFile(home + QStringLiteral("/.config/keywarden/keywarden.conf"),
                     quoted(cheapDigest(known)));
    const ConfigFolders folders = configFolders();
    QCOMPARE(folders.user,
             std::optional<std::string>(QFile::encodeName(home + "/.config").toStdString()));
    QCOMPARE(folders.system, std::vector<std::string>{"/etc/xdg"});
    checkStart(second, QStringLiteral("accepts"));
}

// Each folder on the way to a setting, the user's and the system's, is judged as the file is:
// whoever else can write one could choose the access password or take the user's away.
void SettingCasesTest::trustOfEachFolder_data()
{
    QTest::addColumn<QString>("whose");   // "user" or "system": whose setting there is
    QTest::addColumn<QString>("changed"); // what is changed: "config", "folder", "link", "file"
    QTest::addColumn<int>("mode");        // its new mode; 0 leaves it
    QTest::addColumn<bool>("foreign");    // given to the user nobody
    QTest::addColumn<QString>("outcome"); // as in atLoad; <config>, <folder>, <me> filled in

    const QString configWritable = QStringLiteral(
        "report %1: its configuration folder <config> can be written by others than its owner "
        "(mode %2), so they could put a setting of their own in it or take yours away; to fix "
        "it: chmod go-w <config>");
    // clang-format off
    QTest::newRow("user's config 0755")   << "user" << "config" << 0755 << false << "accepts";
    QTest::newRow("user's config 0777")   << "user" << "config" << 0777 << false << configWritable.arg("user", "0777");
    QTest::newRow("user's config 1777")   << "user" << "config" << 01777 << false << configWritable.arg("user", "1777");
    QTest::newRow("user's config 0775")   << "user" << "config" << 0775 << false << configWritable.arg("user", "0775");
    QTest::newRow("system's config 0777") << "system" << "config" << 0777 << false << configWritable.arg("system", "0777");
    QTest::newRow("system's folder 0777") << "system" << "folder" << 0777 << false
        << "report system: its folder <folder> can be written by others than its owner (mode 0777), so they could put a setting of their own in it; to fix it: chmod go-w <folder>";
    QTest::newRow("system's folder nobody's") << "system" << "folder" << 0 << true
        << "report system: its folder <folder> belongs to nobody, not to you or root, so nobody could put a setting of their own in it; to fix it: sudo chown root <folder>";
    QTest::newRow("system's file nobody's") << "system" << "file" << 0 << true
        << "report system: the file belongs to nobody, not to you or root, so nobody could choose the access password; to fix it: sudo chown root <file>";
    QTest::newRow("user's config nobody's") << "user" << "config" << 0 << true
        << "report user: its configuration folder <config> belongs to nobody, not to you or root, so nobody could put a setting of their own in it or take yours away; to fix it: sudo chown <me> <config>";
    QTest::newRow("link at keywarden, yours") << "user" << "link" << 0 << false << "accepts";
    QTest::newRow("link at keywarden, nobody's") << "user" << "link" << 0 << true
        << "report user: its folder <folder> is a link that belongs to nobody, not to you or root, so nobody could point it at a setting of their own; to fix it: sudo chown -h <me> <folder>";
    // clang-format on
}

void SettingCasesTest::trustOfEachFolder()
{
    QFETCH(QString, whose);
    QFETCH(QString, changed);
    QFETCH(int, mode);
    QFETCH(bool, foreign);
    QFETCH(QString, outcome);

    Harness h;
    QString why;
    const auto other = otherUser(h.workDir(), why);
    if (foreign && !other)
        QSKIP(qPrintable(why));
    const QString file =
        whose == QLatin1String("user") ? h.userSettingPath() : h.systemSettingPath();
    const QString folder = QFileInfo(file).path();
    const QString config = QFileInfo(folder).path();
    QString path = changed == QLatin1String("file")     ? file
                   : changed == QLatin1String("config") ? config
                                                        : folder;
    if (changed == QLatin1String("link")) {
        // The keywarden folder kept elsewhere, as dotfile managers keep it, and linked to.
        const QString elsewhere = QFileInfo(h.workDir()).path() + QStringLiteral("/dotfiles");
        h.writeFile(elsewhere + QStringLiteral("/keywarden.conf"), quoted(cheapDigest(known)));
        QVERIFY(QFile::link(elsewhere, folder));
    } else {
        h.writeFile(file, quoted(cheapDigest(known)));
    }
    const auto restore = qScopeGuard([&] { setMode(config, 0755); });
    if (mode)
        QVERIFY(setMode(path, mode));
    if (foreign)
        QCOMPARE(::lchown(QFile::encodeName(path).constData(), *other, gid_t(-1)), 0);
    checkStart(h, outcome);
}

// The owner a chown fix gives a file back to: the user for the user's own setting, root for a
// system one. Run as another user than root, for whom both would be root; the file belongs to a
// third user.
void SettingCasesTest::fixNamesTheOwner_data()
{
    QTest::addColumn<bool>("systemWide");
    QTest::addColumn<QString>("fixedOwner");
    QTest::newRow("the user's own") << false << "nobody";
    QTest::newRow("the system's") << true << "root";
}

void SettingCasesTest::fixNamesTheOwner()
{
    QFETCH(bool, systemWide);
    QFETCH(QString, fixedOwner);

    Harness h;
    QString why;
    if (!otherUser(h.workDir(), why))
        QSKIP(qPrintable(why));
    constexpr uid_t third = 4242;
    const QString file = systemWide ? h.systemSettingPath() : h.userSettingPath();
    h.writeFile(file, quoted(cheapDigest(known)));
    QCOMPARE(::chown(QFile::encodeName(file).constData(), third, gid_t(-1)), 0);
    openPathForOthers(file);
    const QString configDir = QFileInfo(QFileInfo(file).path()).path();

    const ProbeRun run = runProbeUnprivileged(
        {systemWide ? QStringLiteral("settings-system") : QStringLiteral("settings"), configDir},
        h.workDir());
    if (!run.ran)
        QSKIP(qPrintable(QStringLiteral("no other user to read as: ") + run.why));
    const QString owner = QString::fromStdString(userName(third));
    QCOMPARE(run.output,
             QStringLiteral("The access password setting AccessPassword in %1 is unusable: the "
                            "file belongs to %2, not to you or root, so %2 could choose the access "
                            "password; to fix it: sudo chown %3 %1")
                 .arg(file, owner, fixedOwner));
}

// A link to a device at the file's place: the fix removes the link, which takes the folder's
// owner: plain rm in the user's own folder, sudo rm in the system's. Run as another user than
// root, to whom the device's owner (root) is not the user.
void SettingCasesTest::removalFixAsAnotherUser_data()
{
    QTest::addColumn<bool>("systemWide");
    QTest::addColumn<QString>("remove");
    QTest::newRow("in the user's own folder") << false << "rm";
    QTest::newRow("in the system's folder") << true << "sudo rm";
}

void SettingCasesTest::removalFixAsAnotherUser()
{
    QFETCH(bool, systemWide);
    QFETCH(QString, remove);

    Harness h;
    QString why;
    const auto other = otherUser(h.workDir(), why);
    if (!other)
        QSKIP(qPrintable(why));
    const QString file = systemWide ? h.systemSettingPath() : h.userSettingPath();
    const QString folder = QFileInfo(file).path();
    QDir().mkpath(folder);
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), file));
    if (!systemWide) {
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), *other, gid_t(-1)), 0);
        QCOMPARE(::lchown(QFile::encodeName(file).constData(), *other, gid_t(-1)), 0);
    }
    openPathForOthers(file);

    const ProbeRun run = runProbeUnprivileged(
        {systemWide ? QStringLiteral("settings-system") : QStringLiteral("settings"),
         QFileInfo(folder).path()},
        h.workDir());
    if (!run.ran)
        QSKIP(qPrintable(QStringLiteral("no other user to read as: ") + run.why));
    QCOMPARE(run.output,
             QStringLiteral("The access password setting AccessPassword in %1 is unusable: the "
                            "file is a character device, not a regular file; to fix it, remove "
                            "it: %2 %1")
                 .arg(file, remove));
}

// A path with a blank and a single quote: the fix names it as one word that the shell reads
// back as the path, so that the command given fixes the setting.
void SettingCasesTest::quotedPathInTheFix()
{
    Harness h;
    const QString config = QFileInfo(h.workDir()).path() + QStringLiteral("/it's config");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config)); // the harness puts it back
    const QString file = config + QStringLiteral("/keywarden/keywarden.conf");
    h.writeFile(file, quoted(cheapDigest(known)));
    QVERIFY(setMode(file, 0666));

    h.writeNotes("notes\r\n");
    h.start();
    QCOMPARE(h.reports().size(), 1);
    const QString quotedPath = QLatin1Char('\'') +
                               QString(file).replace(QLatin1String("'"), QLatin1String("'\\''")) +
                               QLatin1Char('\'');
    const QString said = h.reports().first();
    QVERIFY2(said.endsWith(QStringLiteral("; to fix it: chmod go-w ") + quotedPath),
             qPrintable(said));

    const QString fix = said.section(QStringLiteral("; to fix it: "), 1);
    QCOMPARE(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), fix}), 0);
    QCOMPARE(QFileInfo(file).permissions() & (QFile::WriteGroup | QFile::WriteOther),
             QFileDevice::Permissions());
    Harness again;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    checkStart(again, QStringLiteral("accepts"));
}

// A checked file that grows past the cap before it is read is refused, not read in part; one
// that stays as it was checked is read.
void SettingCasesTest::grownPastTheCapRefused()
{
    Harness h;
    const QByteArray good = cheapDigest(known);
    h.writeFile(h.userSettingPath(), quoted(good));
    const QByteArray name = QFile::encodeName(h.userSettingPath());
    FileDescriptor file{::open(name.constData(), O_RDONLY | O_CLOEXEC)};
    QVERIFY(file.fd >= 0);
    struct stat status {};
    QCOMPARE(::fstat(file.fd, &status), 0);
    QVERIFY(!untrustedFile(status, name.toStdString(), false, ::geteuid(), {::geteuid()}));
    QCOMPARE(settingValueIn(file.fd, QStringLiteral("the test")), std::optional<QByteArray>(good));

    // The key first, so that a read cut at the cap would find it whole.
    QFile grown(h.userSettingPath());
    QVERIFY(grown.open(QIODevice::Append));
    QVERIFY(grown.write(';' + QByteArray(int(maxSettingFileBytes), 'x') + '\n') > 0);
    grown.close();
    try {
        const auto value = settingValueIn(file.fd, QStringLiteral("the test"));
        QFAIL(qPrintable(QStringLiteral("read: ") + QString::fromUtf8(value.value_or("nothing"))));
    } catch (const Error& error) {
        QCOMPARE(error.message(),
                 QStringLiteral("The access password setting AccessPassword in the test is "
                                "unusable: the file grew past 65536 bytes while it was read"));
    }
}

QTEST_MAIN(SettingCasesTest)
#include "test_setting_cases.moc"
