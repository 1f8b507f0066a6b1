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
    // The toolkit's slots, here edits of this box's own: reached by name too (the accessibility
    // bridge and the context menu call them so).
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
