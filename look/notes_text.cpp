// SPDX-License-Identifier: MIT
#include "notes_text.h"

#include <QCoreApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QResizeEvent>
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
