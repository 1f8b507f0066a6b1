// SPDX-License-Identifier: MIT
#include "controls/password_box.h"

#include "base/characters.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QStyleHints>
#include <QValidator>

#include <algorithm>
#include <memory>

namespace keywarden {
namespace {

bool isMasked(const QObject* object)
{
    const auto* box = qobject_cast<const QLineEdit*>(object);
    return box && box->echoMode() != QLineEdit::Normal;
}

QChar maskOf(const QLineEdit* box)
{
    return QChar(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box));
}

QString masksFor(const QObject* object, QStringView text)
{
    return QString(characterCount(text), maskOf(static_cast<const QLineEdit*>(object)));
}

// What the bridge would send of a masked box's event, with masks for its text; nothing when
// the event carries no text.
std::unique_ptr<QAccessibleEvent> masked(QAccessibleEvent* event)
{
    QObject* box = event->object();
    std::unique_ptr<QAccessibleTextCursorEvent> rewritten;
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        rewritten = std::make_unique<QAccessibleTextInsertEvent>(box, e->changePosition(),
                                                                 masksFor(box, e->textInserted()));
        break;
    }
    case QAccessible::TextRemoved: {
        auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        rewritten = std::make_unique<QAccessibleTextRemoveEvent>(box, e->changePosition(),
                                                                 masksFor(box, e->textRemoved()));
        break;
    }
    case QAccessible::TextUpdated: {
        auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        rewritten = std::make_unique<QAccessibleTextUpdateEvent>(box, e->changePosition(),
                                                                 masksFor(box, e->textRemoved()),
                                                                 masksFor(box, e->textInserted()));
        break;
    }
    case QAccessible::ValueChanged: {
        auto* e = static_cast<QAccessibleValueChangeEvent*>(event);
        if (e->value().typeId() != QMetaType::QString)
            return nullptr;
        return std::make_unique<QAccessibleValueChangeEvent>(box,
                                                             masksFor(box, e->value().toString()));
    }
    default:
        return nullptr;
    }
    rewritten->setCursorPosition(static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition());
    return rewritten;
}

bool isTextChange(const QAccessibleEvent* event)
{
    return event->type() == QAccessible::TextInserted ||
           event->type() == QAccessible::TextRemoved || event->type() == QAccessible::TextUpdated;
}

QAccessible::UpdateHandler previousHandler = nullptr;

void passOn(QAccessibleEvent* event);

void maskingHandler(QAccessibleEvent* event)
{
    QObject* object = event->object();
    if (!isMasked(object))
        return passOn(event);
    // The box's own edits go through a replacement of its whole text; it tells of each edit
    // itself, as what it is.
    if (const auto* box = qobject_cast<const PasswordBox*>(object);
        box && box->isEditing() && isTextChange(event))
        return;
    const std::unique_ptr<QAccessibleEvent> rewritten = masked(event);
    passOn(rewritten ? rewritten.get() : event);
}

void passOn(QAccessibleEvent* event)
{
    if (previousHandler)
        return previousHandler(event);
    // With no handler before this one, the toolkit gives its events to the platform's bridge;
    // it does so again for this one while the handler is out of the way (one thread only).
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(maskingHandler);
}

} // namespace

void maskTextEventsOfPasswordBoxes()
{
    static const bool installed = [] {
        previousHandler = QAccessible::installUpdateHandler(maskingHandler);
        return true;
    }();
    Q_UNUSED(installed);
}

PasswordBox::PasswordBox(QWidget* parent)
    : QLineEdit(parent)
{
    maskTextEventsOfPasswordBoxes();
    setEchoMode(QLineEdit::Password);
}

QString PasswordBox::masks(QStringView text) const
{
    return masksFor(this, text);
}

QVariant PasswordBox::inputMethodQuery(Qt::InputMethodQuery query) const
{
    const QVariant answer = QLineEdit::inputMethodQuery(query);
    switch (query) {
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor: {
        // One mask for each UTF-16 unit, as the positions it is told count them.
        return QString(answer.toString().size(), maskOf(this));
    }
    default:
        return answer;
    }
}

QStringView PasswordBox::fitting(qsizetype room, QStringView typed) const
{
    // Whole characters only: a pair of surrogates is taken whole or not at all.
    qsizetype taken = std::min(room, typed.size());
    if (taken > 0 && startsSurrogatePair(typed, taken - 1))
        --taken;
    return typed.first(std::max<qsizetype>(taken, 0));
}

void PasswordBox::replace(qsizetype from, qsizetype to, QStringView typed)
{
    const QString current = text();
    from = std::clamp<qsizetype>(from, 0, current.size());
    to = std::clamp<qsizetype>(to, from, current.size());
    const QStringView removed = QStringView(current).sliced(from, to - from);
    const QStringView taken = fitting(maxLength() - (current.size() - removed.size()), typed);
    if (taken.size() < typed.size())
        emit inputRejected();
    if (removed.isEmpty() && taken.isEmpty())
        return;

    QString next;
    next.reserve(current.size() - removed.size() + taken.size());
    next.append(QStringView(current).first(from))
        .append(taken)
        .append(QStringView(current).sliced(to));
    int cursor = int(from + taken.size());
    if (const QValidator* rule = validator()) {
        // The rule may take back part of what came, up to the cursor.
        const qsizetype before = next.size();
        if (rule->validate(next, cursor) == QValidator::Invalid) {
            emit inputRejected();
            return;
        }
        if (next.size() < before)
            emit inputRejected();
    }
    const qsizetype kept = current.size() - removed.size();
    const QString inserted = next.mid(from, std::max<qsizetype>(next.size() - kept, 0));
    if (removed.isEmpty() && inserted.isEmpty() && next == current)
        return;
    editing_ = true;
    setText(next);
    editing_ = false;
    setCursorPosition(cursor);

    if (!removed.isEmpty()) {
        QAccessibleTextRemoveEvent event(this, int(from), masks(removed));
        event.setCursorPosition(int(from));
        QAccessible::updateAccessibility(&event);
    }
    if (!inserted.isEmpty()) {
        QAccessibleTextInsertEvent event(this, int(from), masks(inserted));
        event.setCursorPosition(cursor);
        QAccessible::updateAccessibility(&event);
    }
    emit textEdited(text());
}

void PasswordBox::typeIn(QStringView typed)
{
    if (hasSelectedText())
        replace(selectionStart(), selectionEnd(), typed);
    else
        replace(cursorPosition(), cursorPosition(), typed);
}

void PasswordBox::removeSelection()
{
    if (hasSelectedText())
        replace(selectionStart(), selectionEnd(), {});
}

void PasswordBox::undo()
{
    // As the toolkit's masked boxes do: with no history to go back through, undo empties.
    clear();
}

void PasswordBox::cut()
{
    // Nothing of a masked box goes to the clipboard: cutting deletes.
    removeSelection();
}

void PasswordBox::paste()
{
    if (!isReadOnly())
        typeIn(QGuiApplication::clipboard()->text());
}

void PasswordBox::clear()
{
    replace(0, text().size(), {});
}

namespace {

// What the toolkit's box takes in from a key as typed text.
bool typesText(const QKeyEvent* event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.front();
    if (c.category() == QChar::Other_Format)
        return true;
    if (event->modifiers() == Qt::ControlModifier ||
        event->modifiers() == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    return c.isPrint() || c.category() == QChar::Other_PrivateUse || startsSurrogatePair(text, 0);
}

// The keys by which the toolkit's box moves the cursor or selects, which change no text.
bool movesOrSelects(QKeyEvent* event)
{
    static constexpr QKeySequence::StandardKey keys[] = {
        QKeySequence::SelectAll,          QKeySequence::Copy,
        QKeySequence::MoveToStartOfLine,  QKeySequence::MoveToStartOfBlock,
        QKeySequence::MoveToEndOfLine,    QKeySequence::MoveToEndOfBlock,
        QKeySequence::SelectStartOfLine,  QKeySequence::SelectStartOfBlock,
        QKeySequence::SelectEndOfLine,    QKeySequence::SelectEndOfBlock,
        QKeySequence::MoveToNextChar,     QKeySequence::SelectNextChar,
        QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
        QKeySequence::MoveToNextWord,     QKeySequence::MoveToPreviousWord,
        QKeySequence::SelectNextWord,     QKeySequence::SelectPreviousWord,
    };
    return std::any_of(std::begin(keys), std::end(keys),
                       [event](QKeySequence::StandardKey key) { return event->matches(key); });
}

} // namespace

void PasswordBox::keyPressEvent(QKeyEvent* event)
{
    if (isReadOnly())
        return QLineEdit::keyPressEvent(event);
    // The toolkit's own order of looking at a key; the edits are this box's, the rest its own.
    // A masked box has no words: a word's edit reaches to the start or the end.
    const qsizetype cursor = cursorPosition();
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event->matches(QKeySequence::Undo)) {
        undo();
    } else if (event->matches(QKeySequence::Redo)) {
        redo();
    } else if (event->matches(QKeySequence::Paste)) {
        const bool selection = event->key() == Qt::Key_Insert &&
                               event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
                               QGuiApplication::clipboard()->supportsSelection();
        typeIn(QGuiApplication::clipboard()->text(selection ? QClipboard::Selection
                                                            : QClipboard::Clipboard));
    } else if (event->matches(QKeySequence::Cut)) {
        cut();
    } else if (event->matches(QKeySequence::DeleteEndOfLine)) {
        replace(cursor, text().size(), {});
    } else if (movesOrSelects(event)) {
        return QLineEdit::keyPressEvent(event);
    } else if (event->matches(QKeySequence::Delete)) {
        if (hasSelectedText())
            removeSelection();
        else
            replace(cursor, cursor + characterWidthAt(text(), cursor), {});
    } else if (event->matches(QKeySequence::DeleteEndOfWord)) {
        hasSelectedText() ? removeSelection() : replace(cursor, text().size(), {});
    } else if (event->matches(QKeySequence::DeleteStartOfWord) ||
               (control && event->key() == Qt::Key_Backspace)) {
        hasSelectedText() ? removeSelection() : replace(0, cursor, {});
    } else if (event->matches(QKeySequence::DeleteCompleteLine)) {
        clear();
    } else if (event->key() == Qt::Key_Backspace) {
        if (hasSelectedText())
            removeSelection();
        else if (cursor > 0)
            replace(cursor - characterWidthBefore(text(), cursor), cursor, {});
    } else if (typesText(event)) {
        typeIn(event->text());
    } else {
        return QLineEdit::keyPressEvent(event);
    }
    event->accept();
}

void PasswordBox::inputMethodEvent(QInputMethodEvent* event)
{
    if (isReadOnly())
        return QLineEdit::inputMethodEvent(event);
    const bool commits = !event->commitString().isEmpty() || event->replacementLength() > 0;
    // A composition that starts or goes on takes the place of the selection, as typing does.
    if (commits || !event->preeditString().isEmpty() || composing_)
        removeSelection();
    if (commits) {
        const qsizetype from =
            std::clamp<qsizetype>(cursorPosition() + event->replacementStart(), 0, text().size());
        replace(from, from + event->replacementLength(), event->commitString());
    }
    composing_ = !event->preeditString().isEmpty();
    // The toolkit's box shows the composition (as masks) and places the cursor.
    QInputMethodEvent rest(event->preeditString(), event->attributes());
    QLineEdit::inputMethodEvent(&rest);
    event->setAccepted(rest.isAccepted());
}

void PasswordBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton && !isReadOnly() &&
        QGuiApplication::clipboard()->supportsSelection()) {
        deselect();
        typeIn(QGuiApplication::clipboard()->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void PasswordBox::contextMenuEvent(QContextMenuEvent* event)
{
    // The toolkit's menu of a masked box, in its words, with this box's edits behind it.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool editable = !isReadOnly();
    const auto add = [menu](const char* name, const char* text, QKeySequence::StandardKey key,
                            bool enabled) {
        QString label = QLineEdit::tr(text);
        if (key != QKeySequence::UnknownKey &&
            QGuiApplication::styleHints()->showShortcutsInContextMenus())
            label += QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(label);
        action->setObjectName(QLatin1String(name));
        action->setEnabled(enabled);
        return action;
    };
    connect(add("edit-undo", "&Undo", QKeySequence::Undo, editable && !text().isEmpty()),
            &QAction::triggered, this, &PasswordBox::undo);
    add("edit-redo", "&Redo", QKeySequence::Redo, false);
    menu->addSeparator();
    connect(add("edit-cut", "Cu&t", QKeySequence::Cut, editable && hasSelectedText()),
            &QAction::triggered, this, &PasswordBox::cut);
    add("edit-copy", "&Copy", QKeySequence::Copy, false); // nothing of it goes to the clipboard
    connect(add("edit-paste", "&Paste", QKeySequence::Paste,
                editable && !QGuiApplication::clipboard()->text().isEmpty()),
            &QAction::triggered, this, &PasswordBox::paste);
    connect(add("edit-delete", "Delete", QKeySequence::UnknownKey, editable && hasSelectedText()),
            &QAction::triggered, this, &PasswordBox::removeSelection);
    menu->addSeparator();
    connect(add("select-all", "Select All", QKeySequence::SelectAll,
                !text().isEmpty() && selectionLength() < text().size()),
            &QAction::triggered, this, &QLineEdit::selectAll);
    menu->popup(event->globalPos());
}

void PasswordBox::dropEvent(QDropEvent* event)
{
    if (isReadOnly() || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    const qsizetype at = cursorPositionAt(event->position().toPoint());
    deselect();
    replace(at, at, event->mimeData()->text());
    // The text is copied, never moved: the place it came from keeps it.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace keywarden
