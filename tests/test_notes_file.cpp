// SPDX-License-Identifier: MIT
// Reading the notes file: what the notes box holds for each kind of content, and the errors.

#include "support/harness.h"

#include "base/error.h"
#include "controls/notes_text.h"
#include "notes/notes_file.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>

#include <sys/stat.h>

using namespace keywarden;
using namespace keywarden::testing;

class NotesFileTest : public QObject {
    Q_OBJECT

private slots:
    void contents_data();
    void contents();
    void unreadable_data();
    void unreadable();
    void pieceFillAsWholeFill_data();
    void pieceFillAsWholeFill();
};

namespace {

// Bytes of a given length in short lines, so that laying them out stays quick, with a line end
// placed at a given offset (negative: from the end). The lines' own LFs fall on offsets of 62
// modulo 63, clear of a piece boundary and the end in the cases here.
QByteArray withAt(qsizetype size, qsizetype at, const QByteArray& lineEnd)
{
    QByteArray bytes = QByteArray(62, 'x').append('\n').repeated(size / 63 + 1).first(size);
    if (at < 0)
        at += size;
    bytes.replace(at, lineEnd.size(), lineEnd);
    return bytes;
}

QString read(const char* name)
{
    NotesFile notes(name);
    return notes.read(notes.length());
}

} // namespace

void NotesFileTest::contents_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");     // as read from the file
    QTest::addColumn<int>("lines");        // as the notes box shows it
    QTest::addColumn<QString>("readBack"); // the notes box's text

    QTest::newRow("CR LF lines") << QByteArray("one\r\ntwo\r\nthree")
                                 << QString("one\r\ntwo\r\nthree") << 3
                                 << QString("one\r\ntwo\r\nthree");
    QTest::newRow("blanks at line ends and a final CR LF")
        << QByteArray("a  \r\nb \r\n") << QString("a  \r\nb \r\n") << 3 << QString("a  \r\nb \r\n");
    QTest::newRow("empty file") << QByteArray() << QString() << 1 << QString();
    QTest::newRow("Windows-1252 letters")
        << QByteArray("\x80\x8a\x9f\xa0\xa9\xc4\xe9\xff")
        << QString::fromUtf16(u"\u20AC\u0160\u0178\u00A0\u00A9\u00C4\u00E9\u00FF") << 1
        << QString::fromUtf16(u"\u20AC\u0160\u0178\u00A0\u00A9\u00C4\u00E9\u00FF");
    QTest::newRow("unassigned bytes keep their value")
        << QByteArray("\x81\x8d\x8f\x90\x9d")
        << QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D") << 1
        << QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D");
    QTest::newRow("lone CR and lone LF break the line")
        << QByteArray("a\rb\nc") << QString("a\rb\nc") << 3 << QString("a\r\nb\r\nc");
}

void NotesFileTest::contents()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(int, lines);
    QFETCH(QString, readBack);

    Harness h;
    h.writeNotes(bytes);
    const QString got = read(NotesFile::name);
    QCOMPARE(got, text);
    QCOMPARE(got.size(), bytes.size()); // each byte one character

    QPlainTextEdit box;
    setNotesText(box, got);
    QCOMPARE(box.document()->blockCount(), lines);
    QCOMPARE(notesText(box), readBack);
}

void NotesFileTest::unreadable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "missing"
                             << "No such file or directory";
    QTest::newRow("directory") << "directory"
                               << "Is a directory";
    QTest::newRow("FIFO") << "fifo"
                          << "it is a FIFO, not a regular file";
    // The current folder removed while the program runs: still named, and said to be gone.
    QTest::newRow("folder gone") << "gone"
                                 << "the folder the program was started in, which it reads the "
                                    "notes file from, is gone";
}

void NotesFileTest::unreadable()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    Harness h;
    if (kind == QLatin1String("directory"))
        QVERIFY(QDir(h.workDir()).mkdir(QStringLiteral("loading.dlc")));
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo("loading.dlc", 0600), 0);
    if (kind == QLatin1String("gone"))
        QVERIFY(QDir().rmdir(h.workDir()));
    // A name that opens but is refused must not keep its file open.
    const qsizetype openBefore = QDir(QStringLiteral("/proc/self/fd")).count();
    try {
        read(NotesFile::name);
        QFAIL("reading succeeded");
    } catch (const Error& error) {
        QVERIFY2(error.message().contains(h.notesPath()), qPrintable(error.message()));
        QVERIFY2(error.message().contains(reason), qPrintable(error.message()));
    }
    QCOMPARE(QDir(QStringLiteral("/proc/self/fd")).count(), openBefore);
}

void NotesFileTest::pieceFillAsWholeFill_data()
{
    constexpr qsizetype piece = notesPieceSize;
    QByteArray upperHalf;
    for (int byte = 0x80; byte < 0x100; ++byte)
        upperHalf.append(char(byte));
    QByteArray lines;
    for (int line = 0; line < 30000; ++line)
        lines.append(QByteArray::number(line).append(" some words of a line\r\n"));

    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("exactly one piece") << withAt(piece, 10, "\r\n");
    QTest::newRow("CR LF across a boundary") << withAt(2 * piece + 5, piece - 1, "\r\n");
    QTest::newRow("lone CR at a boundary") << withAt(piece + 5, piece - 1, "\r");
    QTest::newRow("CR CR LF across a boundary") << withAt(piece + 5, piece - 2, "\r\r\n");
    QTest::newRow("LF at a boundary") << withAt(piece + 5, piece, "\n");
    QTest::newRow("ends in CR") << withAt(piece + 5, -1, "\r");
    QTest::newRow("ends in CR LF") << withAt(piece + 5, -2, "\r\n");
    QTest::newRow("upper half and C1 controls") << upperHalf.repeated(3 * piece / 128 + 1);
    QTest::newRow("30000 lines") << lines;
}

void NotesFileTest::pieceFillAsWholeFill()
{
    QFETCH(QByteArray, bytes);
    QPlainTextEdit whole, pieces;
    for (QPlainTextEdit* box : {&whole, &pieces})
        box->resize(289, 241);
    setNotesText(whole, decodeWindows1252(bytes));
    setNotesText(pieces, CodePageText{bytes, decodeWindows1252});

    QCOMPARE(pieces.document()->toRawText(), whole.document()->toRawText());
    QCOMPARE(notesText(pieces), notesText(whole));
    QCOMPARE(pieces.document()->blockCount(), whole.document()->blockCount());
    QCOMPARE(pieces.textCursor().position(), whole.textCursor().position());
    QCOMPARE(pieces.document()->isUndoAvailable(), whole.document()->isUndoAvailable());
    QCOMPARE(pieces.document()->isRedoAvailable(), whole.document()->isRedoAvailable());
    QCOMPARE(pieces.document()->isUndoRedoEnabled(), whole.document()->isUndoRedoEnabled());
    QCOMPARE(pieces.document()->isModified(), whole.document()->isModified());
    // Typing afterwards is undone as one step, back to the text as it was filled.
    pieces.moveCursor(QTextCursor::End);
    pieces.insertPlainText(QStringLiteral("typed"));
    pieces.undo();
    QCOMPARE(pieces.document()->toRawText(), whole.document()->toRawText());
}

QTEST_MAIN(NotesFileTest)
#include "test_notes_file.moc"
