// SPDX-License-Identifier: MIT
// The password box by every way an edit reaches it: what it then holds, that nothing of it went
// to the clipboard, and that the toolkit kept no undo record of it (the box's plain toolkit self,
// set to show its text, has nothing to undo). What assistive technology hears of these edits is
// tested over AT-SPI (tests/accessibility).

#include "controls/password_box.h"

#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>

#include <functional>

using namespace keywarden;

namespace {

// Runs a table of edits against a PasswordBox, where a row holds the starting text, cursor and
// clipboard, a function that performs the edit, and the text expected afterwards. edits_data()
// builds those functions without a box; edits() then makes a fresh box for the row, puts it in the
// starting state, calls the function and compares text, clipboard and undo history. A second test
// asks the box what it would tell an input method and checks lengths, positions and characters.
const QString face = QString::fromUtf16(u"\U0001F600"); // one character, two UTF-16 units

using Edit = std::function<void(PasswordBox&)>;

void selectAll(PasswordBox& box)
{
    box.selectAll();
}

} // namespace

// A table column needs a type known to QMetaType, so that the row's function can be stored and
// fetched again. The macro has to stand at global scope, hence outside the namespace above.
Q_DECLARE_METATYPE(Edit)

class PasswordBoxTest : public QObject {
    Q_OBJECT

private slots:
    void edits_data();
    void edits();
    void inputMethodsLearnNoText();
};

// QTest calls this before edits() because of the _data suffix. A row's values must come in the
// order of the columns, and string literals are stored as QString.
void PasswordBoxTest::edits_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("after");

    const auto keys = [](QString text) {
        return Edit([text](PasswordBox& box) { QTest::keyClicks(&box, text); });
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                        bool all = false) {
        // The row runs long after this function has returned, so the lambda must hold copies; a
        // captured reference would dangle.
        return Edit([=](PasswordBox& box) {
            if (all)
                selectAll(box);
            QTest::keyClick(&box, k, modifiers);
        });
    };
    // With the limit of 20 that edits() sets, this leaves room for a single UTF-16 unit.
    const QString nineteen(19, QLatin1Char('a'));
    QTest::newRow("typed") << "" << 0 << "" << keys("Wrong1") << "Wrong1";
    QTest::newRow("typed in the middle") << "Wg1" << 1 << "" << keys("ron") << "Wrong1";
    QTest::newRow("typed over all") << "Wrong1" << 6 << "" << Edit([](PasswordBox& box) {
        selectAll(box);
        QTest::keyClicks(&box, "Xy");
    }) << "Xy";
    QTest::newRow("backspace") << "Wrong1" << 6 << "" << key(Qt::Key_Backspace) << "Wrong";
    // The text is three units long, so cursor 3 is its end; one key press has to take both units
    // of the face.
    QTest::newRow("backspace over a face")
        << "a" + face << 3 << "" << key(Qt::Key_Backspace) << "a";
    QTest::newRow("delete") << "Wrong1" << 0 << "" << key(Qt::Key_Delete) << "rong1";
    QTest::newRow("delete a face") << face + "b" << 0 << "" << key(Qt::Key_Delete) << "b";
    QTest::newRow("delete all") << "Wrong1" << 6 << "" << key(Qt::Key_Delete, {}, true) << "";
    // The cursor stands after "Wron": everything before it goes and "g1" stays.
    QTest::newRow("ctrl+backspace")
        << "Wrong1" << 4 << "" << key(Qt::Key_Backspace, Qt::ControlModifier) << "g1";
    QTest::newRow("ctrl+delete") << "Wrong1" << 2 << "" << key(Qt::Key_Delete, Qt::ControlModifier)
                                 << "Wr";
    // The clipboard starts as "kept", and edits() checks that it still says so after the cut.
    QTest::newRow("cut, copying nothing")
        << "Wrong1" << 6 << "kept" << key(Qt::Key_X, Qt::ControlModifier, true) << "";
    // Undo is expected to clear the box, not to bring back an earlier text.
    QTest::newRow("undo empties") << "Wrong1" << 6 << "" << key(Qt::Key_Z, Qt::ControlModifier)
                                  << "";
    QTest::newRow("paste") << "Wr" << 2 << "ong1" << key(Qt::Key_V, Qt::ControlModifier)
                           << "Wrong1";
    QTest::newRow("paste over all")
        << "Wrong1" << 6 << "Pa" + face + "ste7" << key(Qt::Key_V, Qt::ControlModifier, true)
        << "Pa" + face + "ste7";
    QTest::newRow("paste past the limit")
        << nineteen << 19 << "bc" << key(Qt::Key_V, Qt::ControlModifier) << nineteen + "b";
    // The face needs two units where one is free, so nothing may be inserted: half a surrogate
    // pair is not a character.
    QTest::newRow("paste half a face")
        << nineteen << 19 << face << key(Qt::Key_V, Qt::ControlModifier) << nineteen;
    QTest::newRow("input method commit") << "Wrng1" << 1 << "" << Edit([](PasswordBox& box) {
        QInputMethodEvent event;
        // The offset counts from the cursor: at "W|rng1", 0 and 1 name the unit right after it.
        event.setCommitString(QStringLiteral("ro"), 0, 1); // replaces the "r"
        QApplication::sendEvent(&box, &event);
    }) << "Wrong1";
    // A commit may replace text before the cursor: here the "x" of "Wxon|g1", three back.
    QTest::newRow("input method commit replacing before the cursor")
        << "Wxong1" << 4 << "" << Edit([](PasswordBox& box) {
               QInputMethodEvent event;
               // Three back from cursor 4 is index 1, where the "x" stands.
               event.setCommitString(QStringLiteral("r"), -3, 1);
               QApplication::sendEvent(&box, &event);
           })
        << "Wrong1";
    QTest::newRow("input method composing over a selection")
        << "Wrong1" << 6 << "" << Edit([](PasswordBox& box) {
               selectAll(box);
               // The composed "x" is not committed, so it is no part of text(), yet starting to
               // compose already removes the selection.
               QInputMethodEvent event(QStringLiteral("x"), {});
               QApplication::sendEvent(&box, &event);
           })
        << "";
    QTest::newRow("dropped") << "Wr" << 2 << "" << Edit([](PasswordBox& box) {
        QMimeData data;
        data.setText(QStringLiteral("ong1"));
        // Near the right edge, beyond the end of "Wr", so that the text lands after it.
        const QPoint at(box.width() - 2, box.height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &drop);
        QVERIFY(drop.isAccepted());
    }) << "Wrong1";
    // A drop offered as a move is taken as a copy, so that the side it came from keeps it.
    QTest::newRow("dropped, offered as a move") << "Wr" << 2 << "" << Edit([](PasswordBox& box) {
        QMimeData data;
        data.setText(QStringLiteral("ong1"));
        const QPoint at(box.width() - 2, box.height() / 2);
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&box, &enter);
        QDropEvent drop(at, offered, &data, Qt::LeftButton, Qt::NoModifier);
        // Puts the move forward as the action to take, so that the copy found below can only be
        // the box's own choice.
        drop.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(&box, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
    }) << "Wrong1";
    // The menu of the box with the characters from `selectFrom` on selected (`selected` of them).
    const auto fromMenu = [](const char* name, int selectFrom = 0, int selected = 0) {
        return Edit([=](PasswordBox& box) {
            if (selected)
                box.setSelection(selectFrom, selected);
            // The event must return with the menu still open: a menu that ran its own event loop
            // here would keep the lines below from being reached.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                    box.mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(&box, &event);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            // Actions are found by object name, which does not depend on the language of the
            // menu's texts.
            QAction* action = menu->findChild<QAction*>(QLatin1String(name));
            QVERIFY(action);
            // Triggering a disabled action does nothing, so this tells a disabled entry from one
            // that works wrongly.
            QVERIFY(action->isEnabled());
            action->trigger();
            // Left open, the menu could still be the active popup when a later row looks for its
            // own.
            menu->close();
        });
    };
    QTest::newRow("context menu paste")
        << "Wr" << 2 << "ong1" << fromMenu("edit-paste") << "Wrong1";
    // Three characters from index 1 are "ron", which leaves "Wg1".
    QTest::newRow("context menu delete")
        << "Wrong1" << 6 << "" << fromMenu("edit-delete", 1, 3) << "Wg1";
    QTest::newRow("context menu undo") << "Wrong1" << 6 << "" << fromMenu("edit-undo") << "";
    QTest::newRow("context menu cut")
        << "Wrong1" << 6 << "kept" << fromMenu("edit-cut", 0, 6) << "";
    // The toolkit's slots of these names are not virtual: a call by name must find the box's.
    const auto byName = [](const char* slot, bool all = false) {
        return Edit([=](PasswordBox& box) {
            if (all)
                selectAll(box);
            // The lookup starts at the most derived class and gives false if no such slot exists.
            // The box lives in this thread, so the slot has run by the time the call returns.
            QVERIFY(QMetaObject::invokeMethod(&box, slot));
        });
    };
    QTest::newRow("undo by name") << "Wrong1" << 6 << "" << byName("undo") << "";
    QTest::newRow("cut by name") << "Wrong1" << 6 << "kept" << byName("cut", true) << "";
    QTest::newRow("paste by name") << "Wr" << 2 << "ong1" << byName("paste") << "Wrong1";
    QTest::newRow("clear by name") << "Wrong1" << 6 << "" << byName("clear") << "";
    QTest::newRow("assistive technology inserts") << "Wr" << 2 << "" << Edit([](PasswordBox& box) {
        QAccessibleInterface* described = QAccessible::queryAccessibleInterface(&box);
        QVERIFY(described && described->editableTextInterface());
        // The position is given outright; 2 is the end of "Wr".
        described->editableTextInterface()->insertText(2, QStringLiteral("ong1"));
    }) << "Wrong1";
}

void PasswordBoxTest::edits()
{
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, clipboard);
    QFETCH(Edit, edit);
    QFETCH(QString, after);

    PasswordBox box;
    box.setMaxLength(20);
    box.resize(200, 24);
    box.show();
    // Focus, key events and popups need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setFocus();
    box.setText(before);
    // Has to follow setText(), which moves the cursor to the end.
    box.setCursorPosition(cursor);
    QGuiApplication::clipboard()->setText(clipboard);

    edit(box);
    // A failed QVERIFY inside the row's function returns from that function alone, so the failure
    // has to be looked for here.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(box.text(), after);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard); // nothing of the box goes there

    // Shown as text, the toolkit's own box undoes what its history holds: here nothing.
    box.setEchoMode(QLineEdit::Normal);
    // The cast selects the toolkit's undo(), which is not virtual. A record left by the edit would
    // change the text here.
    static_cast<QLineEdit&>(box).undo();
    QCOMPARE(box.text(), after);
}

// What an input method asks of the box (IBus sends the surrounding text to its daemon).
void PasswordBoxTest::inputMethodsLearnNoText()
{
    PasswordBox box;
    const QString entry = QStringLiteral("Wr") + face + QStringLiteral("ng1");
    box.setText(entry);
    // Covers "r" and both units of the face, from anchor 1 to cursor 4.
    box.setSelection(1, 3);
    QInputMethodQueryEvent query(Qt::ImSurroundingText | Qt::ImCurrentSelection |
                                 Qt::ImTextBeforeCursor | Qt::ImTextAfterCursor |
                                 Qt::ImCursorPosition | Qt::ImAnchorPosition);
    QApplication::sendEvent(&box, &query);
    const QString around = query.value(Qt::ImSurroundingText).toString();
    // The answer keeps the entry's length, 7 units, so that the positions reported with it still
    // fit.
    QCOMPARE(around.size(), entry.size());
    QCOMPARE(query.value(Qt::ImCurrentSelection).toString().size(), 3);
    QCOMPARE(query.value(Qt::ImCursorPosition).toInt(), 4);
    QCOMPARE(query.value(Qt::ImAnchorPosition).toInt(), 1);
    const QString told = around + query.value(Qt::ImCurrentSelection).toString() +
                         query.value(Qt::ImTextBeforeCursor).toString() +
                         query.value(Qt::ImTextAfterCursor).toString();
    // Goes unit by unit, so either half of the face would be noticed too. What the box answers
    // with must therefore share no unit with the entry.
    for (QChar c : entry)
        QVERIFY2(!told.contains(c), qPrintable(QStringLiteral("told \"%1\"").arg(told)));
}

QTEST_MAIN(PasswordBoxTest)
#include "test_password_box.moc"
