// SPDX-License-Identifier: MIT
#pragma once

#include <QLineEdit>
#include <QStringView>

class QMimeData;

namespace keywarden {

// A masked text box that keeps nothing of what it held. The toolkit's own box records each
// typed and deleted character for its undo history and edits its text in place; this one makes
// every edit by replacing the whole text (which records nothing), so that an earlier entry lives
// on nowhere but in freed memory, which the program wipes. Its accessibility events carry one
// mask character for each character, never a typed one.
class PasswordBox : public QLineEdit {
    Q_OBJECT

public:
    explicit PasswordBox(QWidget* parent = nullptr);

    // Whether this box is making one of its own edits; its text events then come from it alone.
    bool isEditing() const { return editing_; }

    // An input method learns where the cursor and the selection are, and masks for the text.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

public slots:
    // Edits of this box's own in place of QLineEdit's slots of the same names. Those are not
    // virtual, so these hide them rather than override them, and the toolkit's would edit the
    // text in place and keep what they took away in its undo history. This box's keys and its
    // context menu reach these, as does a call by name (QMetaObject::invokeMethod, a SLOT()
    // connection), which finds the slot of the box's own class first. A call through a QLineEdit
    // pointer or reference, a connection to &QLineEdit::paste and the like, QLineEdit's standard
    // context menu and its clear button reach the toolkit's: make none of them on a password box.
    void undo();
    void redo() {}
    void cut();
    void paste();
    void clear();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The one edit: the characters from `from` to `to` give way to as much of `typed` as fits.
    void replace(qsizetype from, qsizetype to, QStringView typed);
    void typeIn(QStringView typed); // over the selection, or at the cursor
    void removeSelection();
    QStringView fitting(qsizetype room, QStringView typed) const;
    QString masks(QStringView text) const;

    bool editing_ = false;
    bool composing_ = false; // an input method's composition is under way
};

// Rewrites every text event of a masked text box before it reaches the accessibility bridge,
// so that it carries mask characters only. Installed once, by the first password box.
void maskTextEventsOfPasswordBoxes();

} // namespace keywarden
