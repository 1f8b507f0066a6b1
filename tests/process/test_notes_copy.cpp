// SPDX-License-Identifier: MIT
// What a copy from the notes box puts on the clipboard: the text as it is, and the hint that
// keeps it out of clipboard histories.

#include "support/harness.h"

#include "controls/notes_text.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocumentFragment>

using namespace keywarden;
using namespace keywarden::testing;

namespace {

const QString password = QStringLiteral("open-sesame");
const char* const hint = "x-kde-passwordManagerHint";

struct Copied {
    QString text;
    QByteArray hint;
    bool hasHint = false;
};

Copied clipboard()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return {};
    return {data->text(), data->data(QLatin1String(hint)), data->hasFormat(QLatin1String(hint))};
}

} // namespace

class NotesCopyTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QGuiApplication::clipboard()->clear(); }
    void copyCarriesTheSecretHint_data();
    void copyCarriesTheSecretHint();
};

void NotesCopyTest::copyCarriesTheSecretHint_data()
{
    QTest::addColumn<QByteArray>("notes");
    QTest::addColumn<bool>("byKeys"); // Ctrl+A, Ctrl+C, else the box's selectAll and copy
    QTest::newRow("lines, by keys") << QByteArray("first line\r\nZephon \xe9\xfc\xa3\r\n") << true;
    QTest::newRow("lines, by calls") << QByteArray("first line\r\nsecond\r\n") << false;
    QTest::newRow("one word") << QByteArray("word") << true;
}

void NotesCopyTest::copyCarriesTheSecretHint()
{
    QFETCH(QByteArray, notes);
    QFETCH(bool, byKeys);
    Harness h;
    h.setAccessPassword(password);
    h.writeNotes(notes);
    h.start();
    h.typePassword(password);

    Copied copied;
    QString expected;
    QVERIFY(h.pressOk([&] {
        auto* box = h.control<QPlainTextEdit>(h.form2(), "Text1");
        QVERIFY(box);
        // What the plain box of the toolkit copies from the same text: the text "as before".
        QPlainTextEdit plain;
        setNotesText(plain, notesText(*box));
        plain.selectAll();
        expected = plain.textCursor().selection().toPlainText();
        if (byKeys) {
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        } else {
            box->selectAll();
            box->copy();
        }
        copied = clipboard();
    }));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(copied.text, expected);
    QVERIFY2(copied.hasHint, "the copy carries no x-kde-passwordManagerHint");
    QCOMPARE(copied.hint, QByteArray("secret"));

    // Closing the window, and the program's end, leave the clipboard to the user.
    QVERIFY(!h.form2().host()->isVisible());
    QCOMPARE(clipboard().text, expected);
    h.click(h.form1(), "Command2");
    QVERIFY(h.ended());
    QCOMPARE(clipboard().text, expected);
}

QTEST_MAIN(NotesCopyTest)
#include "test_notes_copy.moc"
