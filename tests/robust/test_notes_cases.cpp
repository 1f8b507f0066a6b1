// SPDX-License-Identifier: MIT
// The notes file in every odd shape it can take: each either shows in the notes box or ends the
// program with an error report naming the file, its full path and the reason. None blocks, and
// none changes the file.

#include "support/harness.h"
#include "unprivileged.h"

#include "base/error.h"
#include "controls/notes_text.h"
#include "notes/notes_file.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTest>

#include <optional>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace keywarden;
using namespace keywarden::testing;

class NotesCasesTest : public QObject {
    Q_OBJECT

private slots:
    void throughTheWindow_data();
    void throughTheWindow();
    void hundredMegabytesThroughTheWindow();
    void changedBetweenLengthAndRead_data();
    void changedBetweenLengthAndRead();
    void unreadableByTheUser();
};

namespace {

constexpr const char* password = "notes";

// What lies under a name, as far as the notes file's reading could change it.
struct Footprint {
    bool exists = false;
    off_t size = 0;
    timespec modified{};
    bool operator==(const Footprint& o) const
    {
        return exists == o.exists && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

Footprint footprint(const QString& path, bool followLinks)
{
    struct stat status {};
    const QByteArray name = QFile::encodeName(path);
    const int result =
        followLinks ? ::stat(name.constData(), &status) : ::lstat(name.constData(), &status);
    if (result != 0)
        return {};
    return {true, status.st_size, status.st_mtim};
}

QByteArray allBytes()
{
    QByteArray bytes;
    for (int byte = 0; byte < 256; ++byte)
        bytes.append(char(byte));
    return bytes;
}

// The text as the notes box gives it back: a lone CR or LF reads back as CR LF.
QString asTheBoxReadsBack(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

QString windows1252(const QByteArray& bytes)
{
    QStringDecoder decoder("windows-1252"); // the toolkit's own tables, as a second opinion
    return decoder.decode(bytes);
}

QByteArray hundredMegabytes()
{
    const QByteArray line = "The quick brown fox jumps over the lazy dog, 0123456789 times.\r\n";
    QByteArray text;
    text.reserve(100 * 1024 * 1024);
    while (text.size() + line.size() <= 100 * 1024 * 1024)
        text.append(line);
    return text;
}

// A socket bound to a name, kept for the test's life.
class BoundSocket {
public:
    explicit BoundSocket(const QString& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd_ < 0 || name.size() >= qsizetype(sizeof address.sun_path))
            throw std::runtime_error("no socket");
        std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind the socket");
    }
    ~BoundSocket() { ::close(fd_); }

private:
    int fd_;
};

// Puts the case's kind of thing under the name loading.dlc.
std::optional<BoundSocket> makeCase(const QString& kind, const QByteArray& content, Harness& h)
{
    const QByteArray notes = QFile::encodeName(h.notesPath());
    const auto link = [&](const char* target) {
        if (::symlink(target, notes.constData()) != 0)
            throw std::runtime_error("cannot make the link");
    };
    if (kind == "file")
        h.writeNotes(content);
    else if (kind == "directory")
        QDir(h.workDir()).mkdir(QStringLiteral("loading.dlc"));
    else if (kind == "dangling link")
        link("no-such-file");
    else if (kind == "link loop") {
        link("loop.dlc");
        if (::symlink("loading.dlc", QFile::encodeName(h.workDir() + "/loop.dlc").constData()))
            throw std::runtime_error("cannot make the link");
    } else if (kind == "FIFO") {
        if (::mkfifo(notes.constData(), 0644) != 0)
            throw std::runtime_error("cannot make the FIFO");
    } else if (kind == "link to /dev/zero")
        link("/dev/zero");
    else if (kind == "link to /dev/null")
        link("/dev/null");
    else if (kind == "socket")
        return std::optional<BoundSocket>(std::in_place, h.notesPath());
    else if (kind == "sparse") {
        h.writeNotes({});
        if (::truncate(notes.constData(), off_t(1) << 31) != 0) // one byte past the 32-bit count
            throw std::runtime_error("cannot extend the file");
    } else if (kind != "missing" && kind != "folder gone")
        throw std::runtime_error("unknown case");
    return std::nullopt;
}

// Shows the information window on a notes file of the given kind and content, and checks that
// it shows the outcome or reports it, and that the file is as it was.
void showThroughTheWindow(const QString& kind, const QByteArray& content, bool shown,
                          const QString& outcome)
{
    Harness h;
    h.setAccessPassword(QLatin1String(password));
    const auto socket = makeCase(kind, content, h);
    const Footprint name = footprint(h.notesPath(), false);
    const Footprint target = footprint(h.notesPath(), true);

    h.start();
    if (kind == "folder gone" && !QDir().rmdir(h.workDir()))
        QFAIL("cannot remove the current folder");
    h.typePassword(QLatin1String(password));
    QString boxText;
    int lines = 0;
    const bool wasShown = h.pressOk([&] {
        auto* box = h.control<QPlainTextEdit>(h.form2(), "Text1");
        boxText = notesText(*box);
        lines = box->document()->blockCount();
    });

    QCOMPARE(wasShown, shown);
    if (shown) {
        QVERIFY(h.reports().isEmpty());
        QCOMPARE(boxText.size(), outcome.size());
        QVERIFY(boxText == outcome); // QCOMPARE would print 100 MB on a mismatch
        if (QTest::currentDataTag() == QLatin1String("line of 200000"))
            QCOMPARE(lines, 1);
    } else {
        QCOMPARE(h.reports().size(), 1);
        const QString report = h.reports().first();
        QVERIFY2(report.contains(QStringLiteral("\"loading.dlc\" (%1)").arg(h.notesPath())),
                 qPrintable(report));
        QVERIFY2(report.endsWith(outcome), qPrintable(report));
        QCOMPARE(h.endStatus(), std::optional<ExitStatus>(Failed));
        QVERIFY(!h.form2().isLoaded() || !h.form2().host()->isVisible());
    }
    QVERIFY(footprint(h.notesPath(), false) == name);
    QVERIFY(footprint(h.notesPath(), true) == target);
}

} // namespace

void NotesCasesTest::throughTheWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("outcome"); // the box's text when shown, else the reason reported

    const QByteArray wide(200000, 'w');
    const auto text = [](const QByteArray& bytes) { return asTheBoxReadsBack(windows1252(bytes)); };

    // clang-format off
    QTest::newRow("missing")           << "missing"           << QByteArray() << false << "No such file or directory";
    QTest::newRow("directory")         << "directory"         << QByteArray() << false << "Is a directory";
    QTest::newRow("dangling link")     << "dangling link"     << QByteArray() << false << "No such file or directory: it is a symbolic link to nothing";
    QTest::newRow("link loop")         << "link loop"         << QByteArray() << false << "Too many levels of symbolic links";
    QTest::newRow("FIFO")              << "FIFO"              << QByteArray() << false << "it is a FIFO, not a regular file";
    QTest::newRow("link to /dev/zero") << "link to /dev/zero" << QByteArray() << false << "it is a device, not a regular file";
    QTest::newRow("link to /dev/null") << "link to /dev/null" << QByteArray() << false << "it is a device, not a regular file";
    QTest::newRow("socket")            << "socket"            << QByteArray() << false << "it is a socket, not a regular file";
    QTest::newRow("folder gone")       << "folder gone"       << QByteArray() << false << "the folder the program was started in, which it reads the notes file from, is gone (it has been removed)";
    QTest::newRow("sparse, 2^31 bytes") << "sparse"           << QByteArray() << false << "it is 2147483648 bytes long, more than the 2147483647 that can be read";
    QTest::newRow("empty")             << "file"              << QByteArray() << true  << QString();
    QTest::newRow("bytes 0x00 to 0xFF") << "file"             << allBytes()   << true  << text(allBytes());
    QTest::newRow("NUL, lone CR, lone LF") << "file" << QByteArray("a\0b\rc\nd\r\n", 9) << true << QString::fromLatin1("a\0b\r\nc\r\nd\r\n", 11);
    QTest::newRow("blanks at line ends") << "file" << QByteArray("first  \r\n\tsecond \t\r\n   \r\nlast   ") << true << "first  \r\n\tsecond \t\r\n   \r\nlast   ";
    QTest::newRow("line of 200000")    << "file"              << wide         << true  << QString::fromLatin1(wide);
    // clang-format on
}

void NotesCasesTest::throughTheWindow()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(bool, shown);
    QFETCH(QString, outcome);
    showThroughTheWindow(kind, content, shown, outcome);
}

// A test of its own: on a loaded machine it takes minutes, which the small cases should not wait
// for, nor their limit be set by.
void NotesCasesTest::hundredMegabytesThroughTheWindow()
{
    const QByteArray big = hundredMegabytes();
    showThroughTheWindow(QStringLiteral("file"), big, true, QString::fromLatin1(big));
}

// The file changes after its length is taken and before it is read: fewer characters than asked
// is an error, and what was added is not read.
void NotesCasesTest::changedBetweenLengthAndRead_data()
{
    QTest::addColumn<qint64>("newSize");
    QTest::addColumn<QString>("outcome"); // the text read, or the reason reported

    QTest::newRow("shrinks to 4") << qint64(4) << "it ended after 4 of the 10 characters asked for";
    QTest::newRow("shrinks to 0") << qint64(0) << "it ended after 0 of the 10 characters asked for";
    QTest::newRow("grows to 20") << qint64(20) << "0123456789";
    QTest::newRow("unchanged") << qint64(10) << "0123456789";
}

void NotesCasesTest::changedBetweenLengthAndRead()
{
    QFETCH(qint64, newSize);
    QFETCH(QString, outcome);

    Harness h;
    h.writeNotes("0123456789");
    NotesFile notes(NotesFile::name);
    const qint32 length = notes.length();
    QCOMPARE(length, 10);

    QFile file(h.notesPath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (newSize > length) {
        file.seek(length);
        QVERIFY(file.write(QByteArray(newSize - length, 'x')) == newSize - length);
    } else {
        QVERIFY(file.resize(newSize));
    }
    file.close();

    try {
        QCOMPARE(notes.read(length), outcome);
    } catch (const Error& error) {
        QVERIFY2(error.message().contains(h.notesPath()), qPrintable(error.message()));
        QVERIFY2(error.message().endsWith(outcome), qPrintable(error.message()));
    }
}

// Without read permission: root may read anything, so the reading runs as the user nobody.
void NotesCasesTest::unreadableByTheUser()
{
    Harness h;
    h.writeNotes("secret notes\r\n");
    // Readable neither by its owner nor by others: refused to the user running the tests and to
    // the unprivileged user that root runs the probe as.
    QVERIFY(QFile::setPermissions(h.notesPath(), QFile::WriteOwner));
    openPathForOthers(h.workDir());
    const Footprint before = footprint(h.notesPath(), false);

    const ProbeRun run = runProbeUnprivileged({QStringLiteral("notes")}, h.workDir());
    if (!run.ran)
        QSKIP(qPrintable(QStringLiteral("no unprivileged user to read as: ") + run.why));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.output, QStringLiteral("Cannot open the notes file \"loading.dlc\" (%1): "
                                        "Permission denied")
                             .arg(h.notesPath()));
    QVERIFY(footprint(h.notesPath(), false) == before);

    // The same file readable by that user is read, so the refusal above is the permission's.
    QVERIFY(QFile::setPermissions(h.notesPath(), QFile::ReadOwner | QFile::ReadOther));
    const ProbeRun readable = runProbeUnprivileged({QStringLiteral("notes")}, h.workDir());
    QCOMPARE(readable.output, QStringLiteral("ok 14"));
}

QTEST_MAIN(NotesCasesTest)
#include "test_notes_cases.moc"
