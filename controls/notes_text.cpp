// SPDX-License-Identifier: MIT
#include "controls/notes_text.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace keywarden {
namespace {

void deliverPendingResize(QWidget& widget)
{
    if (!widget.testAttribute(Qt::WA_PendingResizeEvent))
        return;
    QResizeEvent resize(widget.size(), QSize());
    QCoreApplication::sendEvent(&widget, &resize);
    widget.setAttribute(Qt::WA_PendingResizeEvent, false);
}

} // namespace

QMimeData* NotesBox::createMimeDataFromSelection() const
{
    QMimeData* data = QPlainTextEdit::createMimeDataFromSelection();
    if (data)
        data->setData(QLatin1String(secretHintFormat), QByteArrayLiteral("secret"));
    return data;
}

void NotesBox::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (!hasFocus())
        return;
    // A pixel inside the viewport's edge, clear of the border and of the text, which keeps the
    // document's margin.
    QPainter painter(viewport());
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = viewport()->rect().adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void NotesBox::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    viewport()->update();
}

void NotesBox::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    viewport()->update();
}

void NotesBox::scrollContentsBy(int dx, int dy)
{
    // Scrolling moves the pixels on view, the focus rectangle's among them: draw it all afresh.
    QPlainTextEdit::scrollContentsBy(dx, dy);
    viewport()->update();
}

void setNotesText(QPlainTextEdit& box, const QString& text)
{
    // A box placed while hidden, and its viewport, get their resize events only when shown.
    // Coming after the text, each lays out every block of the text again at the new width and
    // keeps a layout for every line: for a large file more memory than the text itself.
    // Delivered first, they leave only the lines on view to lay out.
    deliverPendingResize(box);
    deliverPendingResize(*box.viewport());
    box.setPlainText(text);
}

void setNotesText(QPlainTextEdit& box, const CodePageText& text)
{
    // Where the next piece starts: a piece never ends between the CR and the LF of a line end,
    // which would break the line twice.
    const auto pieceEnd = [&](qsizetype start) {
        qsizetype end = std::min(start + notesPieceSize, text.bytes.size());
        if (end < text.bytes.size() && text.bytes[end - 1] == '\r' && text.bytes[end] == '\n')
            ++end;
        return end;
    };
    qsizetype start = 0;
    qsizetype end = pieceEnd(start);
    setNotesText(box, text.decode(text.bytes.first(end)));
    if (end == text.bytes.size())
        return;

    QTextDocument& document = *box.document();
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor atEnd(&document);
    atEnd.movePosition(QTextCursor::End);
    atEnd.beginEditBlock();
    for (start = end; start < text.bytes.size(); start = end) {
        end = pieceEnd(start);
        atEnd.insertText(text.decode(text.bytes.sliced(start, end - start)));
    }
    atEnd.endEditBlock();
    document.setUndoRedoEnabled(undo);
    document.setModified(false);
}

QString notesText(const QPlainTextEdit& box)
{
    // toRawText keeps no-break spaces, which toPlainText would turn into blanks.
    QString text = box.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
    return text;
}

} // namespace keywarden
