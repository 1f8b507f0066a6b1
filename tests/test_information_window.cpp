// SPDX-License-Identifier: MIT
// The life of the information window: loading, Close, a close from its frame, and the notes
// file read into it.

#include "support/harness.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QWindow>

using namespace keywarden;
using namespace keywarden::testing;

namespace {

const QString password = QStringLiteral("open-sesame");

// Looks the box up anew on each call. A close from the frame unloads the window, so a pointer kept
// from an earlier show could outlive its box. The form must be named as well, since the access
// window has a Text1 of its own.
QPlainTextEdit* notesBox(Harness& h)
{
    return h.control<QPlainTextEdit>(h.form2(), "Text1");
}

// Brings the program to the point where the next OK is accepted. The box keeps its text after an
// OK, so a test can call pressOk() again and again without typing the password anew.
struct Started : Harness {
    explicit Started(const QByteArray& notes)
    {
        setAccessPassword(password);
        writeNotes(notes);
        start();
        typePassword(password);
    }
};

} // namespace

// The function given to pressOk() runs while the information window is shown, which is the only
// time its modal state can be looked at. Afterwards the window is closed with Close, unless the
// function has closed it from the frame. A failing check inside such a function returns from that
// function only, not from the test.
class InformationWindowTest : public QObject {
    Q_OBJECT

private slots:
    void firstOkLoadsAndShowsModally();
    void closeKeepsEditsAndReadsNothing();
    void frameCloseDiscardsAndTheNextShowReadsAgain();
    void frameCloseThenMissingFileIsReported();
    void missingNotesFileIsReportedAndNothingShown();
    void accessWindowIgnoresCloseWhileShown();
    void activatedAccessWindowHandsActivationBack();
    void notesBoxKeys();
};

void InformationWindowTest::firstOkLoadsAndShowsModally()
{
    Started h("first line  \r\nsecond\r\n");
    // Proves that the function ran to its end: had it been skipped, or left early by a failed
    // check, this would still be false.
    bool checked = false;
    QVERIFY(h.pressOk([&] {
        QWidget* info = h.form2().host();
        QCOMPARE(info->windowTitle(), QStringLiteral("Zephon_Rake: Secret Info"));
        QCOMPARE(info->windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), info);
        QCOMPARE(info->parentWidget(), h.form1().host()); // owned by the access window
        QCOMPARE(h.caption("Label10"), QStringLiteral("Override Access"));
        // Two lines and the empty one after the final CR LF make 3 blocks.
        QCOMPARE(notesBox(h)->document()->blockCount(), 3);
        QCOMPARE(info->focusWidget(), notesBox(h));
        checked = true;
    }));
    QVERIFY(checked);
    // Close only hides the window: its host is still there to be asked.
    QVERIFY(!h.form2().host()->isVisible());
    QCOMPARE(h.caption("Label12"), QStringLiteral("3"));
    QVERIFY(!h.ended());
}

void InformationWindowTest::closeKeepsEditsAndReadsNothing()
{
    Started h("original\r\n");
    QVERIFY(h.pressOk([&] { notesBox(h)->appendPlainText(QStringLiteral("my edit")); }));
    QWidget* firstHost = h.form2().host();
    QVERIFY(QFile::remove(h.notesPath())); // a Close keeps the text; nothing reads the file again

    // Copied out of the function so that the comparison happens in the test itself, after the
    // window is closed.
    QString textAtSecondShow;
    QVERIFY(h.pressOk([&] { textAtSecondShow = notesBox(h)->toPlainText(); }));
    // The file gives "original" and an empty last line. appendPlainText() starts a new line after
    // that one, hence the two line ends before the edit.
    QCOMPARE(textAtSecondShow, QStringLiteral("original\n\nmy edit"));
    QCOMPARE(h.form2().host(), firstHost);
    QVERIFY(h.reports().isEmpty());
    QVERIFY(!h.ended());
}

void InformationWindowTest::frameCloseDiscardsAndTheNextShowReadsAgain()
{
    Started h("version one\r\n");
    QVERIFY(h.pressOk([&] {
        notesBox(h)->appendPlainText(QStringLiteral("lost edit"));
        h.form2().host()->close();
    }));
    QVERIFY(!h.form2().isLoaded());
    QVERIFY(!h.ended());
    // The new content differs from the old, so the text below can come neither from the first
    // reading nor from the discarded edit.
    h.writeNotes("version two\r\n");

    QString text;
    QVERIFY(h.pressOk([&] { text = notesBox(h)->toPlainText(); }));
    QCOMPARE(text, QStringLiteral("version two\n"));
    QVERIFY(h.reports().isEmpty());
}

void InformationWindowTest::frameCloseThenMissingFileIsReported()
{
    Started h("notes\r\n");
    QVERIFY(h.pressOk([&] { h.form2().host()->close(); }));
    QVERIFY(QFile::remove(h.notesPath()));
    // The earlier successful show does not help: the unloaded window has to read the file again,
    // fails, and is not shown.
    QVERIFY(!h.pressOk());
    QCOMPARE(h.endStatus(), std::optional(Failed));
    QCOMPARE(h.reports().size(), 1);
    QVERIFY(h.reports().first().contains(h.notesPath()));
}

void InformationWindowTest::missingNotesFileIsReportedAndNothingShown()
{
    // A plain Harness, because Started writes a notes file and this test needs there to be none.
    Harness h;
    h.setAccessPassword(password);
    h.start();
    h.typePassword(password);
    QVERIFY(!h.pressOk());
    QCOMPARE(h.endStatus(), std::optional(Failed));
    QCOMPARE(h.reports().size(), 1);
    const QString report = h.reports().first();
    QVERIFY2(report.contains(QLatin1String("\"loading.dlc\"")), qPrintable(report));
    QVERIFY2(report.contains(h.notesPath()), qPrintable(report));
    QVERIFY2(report.contains(QLatin1String("No such file or directory")), qPrintable(report));
    // The password is judged and the status set before the notes are read, so the failure leaves
    // the granted status standing.
    QCOMPARE(h.caption("Label10"), QStringLiteral("Override Access"));
    // Whether the failed load leaves the form loaded is left open; it just must not be visible.
    // The order matters: host() is asked only when the form is loaded.
    QVERIFY(!h.form2().isLoaded() || !h.form2().host()->isVisible());
}

void InformationWindowTest::accessWindowIgnoresCloseWhileShown()
{
    Started h("notes\r\n");
    bool stillOpen = false;
    QVERIFY(h.pressOk([&] {
        // The same close ends the program when the information window is hidden.
        h.form1().host()->close();
        stillOpen = !h.ended() && h.form1().host()->isVisible() && h.form2().host()->isVisible();
    }));
    QVERIFY(stillOpen);
    QVERIFY(!h.ended());
}

void InformationWindowTest::activatedAccessWindowHandsActivationBack()
{
    // As a Wayland compositor does on a click on the blocked window: it activates it.
    Started h("notes\r\n");
    QVERIFY(h.pressOk([&] {
        QWindow* info = h.form2().host()->windowHandle();
        QWindow* access = h.form1().host()->windowHandle();
        QTRY_COMPARE(QGuiApplication::focusWindow(), info);
        QList<QWindow*> focused;
        // Focus ends where it began, so the end state alone could not tell a hand-back from an
        // activation that never happened. The recorded list shows that the access window did have
        // the focus in between.
        const auto record = QObject::connect(qApp, &QGuiApplication::focusWindowChanged,
                                             [&](QWindow* window) { focused.append(window); });
        access->requestActivate();
        QTRY_VERIFY(focused.contains(access));
        QTRY_COMPARE(QGuiApplication::focusWindow(), info);
        // The connection holds a reference to the local list, so it must be gone before the
        // function returns; a later focus change would otherwise write to a dead object.
        QObject::disconnect(record);
        QCOMPARE(QApplication::activeWindow(), h.form2().host());
    }));
    // Shown no more, the information window takes nothing back.
    h.form1().host()->windowHandle()->requestActivate();
    QTRY_COMPARE(QGuiApplication::focusWindow(), h.form1().host()->windowHandle());
}

void InformationWindowTest::notesBoxKeys()
{
    Started h("a\r\n");
    QVERIFY(h.pressOk([&] {
        QPlainTextEdit* box = notesBox(h);
        QWidget* info = h.form2().host();
        box->setFocus();
        box->moveCursor(QTextCursor::End);
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, QStringLiteral("b"));
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(info->isVisible()); // Esc closes nothing
        // The file's line end, the typed Return and the "b" make "a\n\nb"; Escape has added and
        // removed nothing.
        QCOMPARE(box->toPlainText(), QStringLiteral("a\n\nb"));
        // Tab must move the focus to the button instead of typing a tab character, which a plain
        // text box does by default.
        QTest::keyClick(box, Qt::Key_Tab);
        QWidget* close = h.control<QWidget>(h.form2(), "Command1");
        QCOMPARE(info->focusWidget(), close);
        QTest::keyClick(close, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(info->focusWidget(), box);
        QVERIFY(!box->toPlainText().contains(QLatin1Char('\t')));
    }));
}

QTEST_MAIN(InformationWindowTest)
#include "test_information_window.moc"
