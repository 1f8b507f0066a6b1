// SPDX-License-Identifier: MIT
// The password gate of the access window: what each OK, Exit and close does to the status line,
// the tries line and the program.

#include "support/harness.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace keywarden;
using namespace keywarden::testing;

namespace {
// Drives the access window through the harness and checks what each way of using it leaves behind:
// the status line (Label10), the tries line (Label12), the information window and the recorded
// end. A run starts with three tries; a refusal takes one, a success takes none and opens the
// information window, and the refusal that reaches zero ends the program with TriesSpent. The last
// tests check which setting supplies the password and what a broken one does. Settings are in
// place before start(), the notes before the OK that opens the window.
const QString password = QStringLiteral("Lantern-8/5x");
}

class GateTest : public QObject {
    Q_OBJECT

private slots:
    void startShowsTheUntouchedGate();
    void entriesAreJudged_data();
    void entriesAreJudged();
    void exitEndsAtOnce_data();
    void exitEndsAtOnce();
    void enterPressesNothing();
    void closingTheAccessWindowEnds();
    void nonAsciiPasswordIsJudgedByItsUtf8();
    void deliveredSettingIsUsedWithoutFiles();
    void userSettingComesBeforeTheSystemOne();
    void brokenSettingIsReportedAtStart();
};

void GateTest::startShowsTheUntouchedGate()
{
    Harness h;
    h.setAccessPassword(password);
    h.start();
    QVERIFY(h.reports().isEmpty());
    QVERIFY(h.form1().host()->isVisible());
    QCOMPARE(h.caption("Label10"), QStringLiteral("???"));
    QCOMPARE(h.caption("Label12"), QStringLiteral("3"));
    QCOMPARE(h.form1().TriesLeft, qint16(3));
    auto* box = h.control<QLineEdit>(h.form1(), "Text1");
    QCOMPARE(box->echoMode(), QLineEdit::Password);
    // focusWidget() gives the child that has the focus or would get it within this window, so the
    // check holds even when the window is not the active one.
    QCOMPARE(h.form1().host()->focusWidget(), box);
    QVERIFY(!h.form2().isLoaded());
}

// Each row is a run of entries from the start; "=" stands for the access password itself.
void GateTest::entriesAreJudged_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("tries");
    QTest::addColumn<int>("opened");
    QTest::addColumn<bool>("ended");

    const QString denied = QStringLiteral("Access Denied.");
    const QString granted = QStringLiteral("Override Access");
    QTest::newRow("right") << QStringList{"="} << granted << "3" << 1 << false;
    QTest::newRow("empty") << QStringList{""} << denied << "2" << 0 << false;
    // This row and the next four are near misses: they would be accepted if the comparison folded
    // case, trimmed blanks or stopped at the shorter text.
    QTest::newRow("other case") << QStringList{"lantern-8/5x"} << denied << "2" << 0 << false;
    QTest::newRow("blank before") << QStringList{" Lantern-8/5x"} << denied << "2" << 0 << false;
    QTest::newRow("blank after") << QStringList{"Lantern-8/5x "} << denied << "2" << 0 << false;
    QTest::newRow("prefix") << QStringList{"Lantern-8/5"} << denied << "2" << 0 << false;
    QTest::newRow("one more") << QStringList{"Lantern-8/5xy"} << denied << "2" << 0 << false;
    QTest::newRow("two refusals") << QStringList{"a", "b"} << denied << "1" << 0 << false;
    QTest::newRow("three refusals") << QStringList{"a", "b", "c"} << denied << "0" << 0 << true;
    QTest::newRow("success keeps the count")
        << QStringList{"a", "b", "="} << granted << "1" << 1 << false;
    // The tries go 3, 2, 1, stay at 1 for the success and reach 0 with "c". The status line still
    // holds the success's text: the refusal that ends the program does not change it, so in the
    // row of three refusals the text is the one the second refusal left.
    QTest::newRow("refusal after a late success ends")
        << QStringList{"a", "b", "=", "c"} << granted << "0" << 1 << true;
    QTest::newRow("repeated success") << QStringList{"=", "="} << granted << "3" << 2 << false;
    QTest::newRow("refusal after success") << QStringList{"=", "x"} << denied << "2" << 1 << false;
}

void GateTest::entriesAreJudged()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, status);
    QFETCH(QString, tries);
    QFETCH(int, opened);
    QFETCH(bool, ended);

    Harness h;
    h.setAccessPassword(password);
    h.writeNotes("notes\r\n");
    h.start();
    int shown = 0;
    for (const QString& entry : entries) {
        const QString typed = entry == QLatin1String("=") ? password : entry;
        h.typePassword(typed);
        shown += h.pressOk() ? 1 : 0;
        QVERIFY(h.form1().EnteredPassword.isEmpty()); // emptied right after the comparison
        QVERIFY(!QApplication::overrideCursor());     // the judging's busy cursor is gone
        if (!h.ended())
            QCOMPARE(h.control<QLineEdit>(h.form1(), "Text1")->text(), typed); // the box keeps it
    }
    QCOMPARE(h.caption("Label10"), status);
    QCOMPARE(h.caption("Label12"), tries);
    QCOMPARE(shown, opened);
    QCOMPARE(h.ended(), ended);
    if (ended)
        QCOMPARE(h.endStatus(), std::optional(TriesSpent));
    QVERIFY(h.reports().isEmpty());
}

void GateTest::exitEndsAtOnce_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::newRow("at start") << QStringList{};
    QTest::newRow("after refusals") << QStringList{"a", "b"};
    QTest::newRow("after a success") << QStringList{"="};
}

void GateTest::exitEndsAtOnce()
{
    QFETCH(QStringList, before);
    Harness h;
    h.setAccessPassword(password);
    h.writeNotes("notes");
    h.start();
    for (const QString& entry : before) {
        h.typePassword(entry == QLatin1String("=") ? password : entry);
        h.pressOk();
    }
    // Taken before Exit and compared after it: Exit leaves both lines' state as it was, costs no
    // try and ends with Ended, even with refusals behind it.
    const QString status = h.caption("Label10");
    const qint16 tries = h.form1().TriesLeft;
    h.click(h.form1(), "Command2");
    QCOMPARE(h.endStatus(), std::optional(Ended));
    QVERIFY(h.reports().isEmpty());
    QCOMPARE(h.caption("Label10"), status);
    QCOMPARE(h.form1().TriesLeft, tries);
    QVERIFY(!h.form1().host()->isVisible());
}

void GateTest::enterPressesNothing()
{
    Harness h;
    h.setAccessPassword(password);
    h.writeNotes("notes");
    h.start();
    auto* box = h.control<QLineEdit>(h.form1(), "Text1");
    // With the right password in the box, a Return that pressed OK would change the status line
    // and load the information window, and an Escape that pressed Exit would record an end.
    QTest::keyClicks(box, password);
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Enter);
    QTest::keyClick(box, Qt::Key_Escape);
    QCOMPARE(h.caption("Label10"), QStringLiteral("???"));
    QCOMPARE(h.caption("Label12"), QStringLiteral("3"));
    QVERIFY(!h.form2().isLoaded());
    QVERIFY(h.form1().host()->isVisible());
    QVERIFY(!h.ended());
}

void GateTest::closingTheAccessWindowEnds()
{
    Harness h;
    h.setAccessPassword(password);
    h.writeNotes("notes");
    h.start();
    h.typePassword(password);
    QVERIFY(h.pressOk()); // opened and hidden again with Close
    // Close only hides the information window: it is still loaded when the access window closes,
    // and must not keep the program from ending.
    QVERIFY(h.form2().isLoaded());
    h.form1().host()->close();
    QCOMPARE(h.endStatus(), std::optional(Ended));
    QVERIFY(h.reports().isEmpty());
}

void GateTest::nonAsciiPasswordIsJudgedByItsUtf8()
{
    const QString accented = QStringLiteral("Zéphon-üжё");
    Harness h;
    // The harness hashes the UTF-8 bytes, so the entry is accepted only if the program encodes the
    // box's text the same way.
    h.setAccessPassword(accented);
    h.writeNotes("notes");
    h.start();
    h.typePassword(QStringLiteral("Zephon-uжё")); // the same letters without their accents
    QVERIFY(!h.pressOk());
    h.typePassword(accented);
    QVERIFY(h.pressOk());
}

void GateTest::deliveredSettingIsUsedWithoutFiles()
{
    Harness h; // no setting file anywhere
    h.start();
    QVERIFY2(h.reports().isEmpty(), qPrintable(h.reports().join('\n')));
    // With both setting files absent the program still has a password set. The test does not know
    // it, so it can only check that a wrong entry is refused.
    QVERIFY(h.form1().AccessPassword.isSet());
    h.typePassword(QStringLiteral("not it"));
    QVERIFY(!h.pressOk());
    QCOMPARE(h.caption("Label10"), QStringLiteral("Access Denied."));
}

void GateTest::userSettingComesBeforeTheSystemOne()
{
    Harness h;
    h.writeFile(h.systemSettingPath(), settingFile(cheapDigest("system-pass")));
    h.start();
    h.typePassword(QStringLiteral("system-pass"));
    h.writeNotes("notes");
    QVERIFY(h.pressOk());

    // The first harness is still alive, so this one saves that harness's folders as the previous
    // ones; it is destroyed first and puts them back before the first restores the process's own.
    Harness user;
    user.writeFile(user.systemSettingPath(), settingFile(cheapDigest("system-pass")));
    user.setAccessPassword(QStringLiteral("user-pass"));
    user.writeNotes("notes");
    user.start();
    // Refused although the system file holds it: the user's file replaces the system's setting
    // rather than adding a second password.
    user.typePassword(QStringLiteral("system-pass"));
    QVERIFY(!user.pressOk());
    user.typePassword(QStringLiteral("user-pass"));
    QVERIFY(user.pressOk());
}

void GateTest::brokenSettingIsReportedAtStart()
{
    Harness h;
    // The value is checked at start, before an entry is typed: text that is not an Argon2id string
    // ends the program with Failed and a single report that names the file.
    h.writeFile(h.userSettingPath(), "[General]\nAccessPassword=plain-text-password\n");
    h.start();
    QCOMPARE(h.endStatus(), std::optional(Failed));
    QCOMPARE(h.reports().size(), 1);
    QVERIFY2(h.reports().first().contains(h.userSettingPath()), qPrintable(h.reports().first()));
    QVERIFY(h.reports().first().contains(QLatin1String("not an Argon2id")));
    QVERIFY(!h.form1().host()->isVisible());
}

QTEST_MAIN(GateTest)
#include "test_gate.moc"
