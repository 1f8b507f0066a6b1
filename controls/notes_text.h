// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>
#include <QPlainTextEdit>
#include <QString>

class QMimeData;

namespace keywarden {

// The notes box. What is copied or dragged from it carries, next to the text, the hint by which
// clipboard histories (KDE's Klipper and others) know a secret and keep it out of their history.
// The text itself is copied as it is, and nothing clears the clipboard afterwards. While it has
// the focus, the style's focus rectangle runs along the inside of its border.
class NotesBox : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

    static constexpr const char* secretHintFormat = "x-kde-passwordManagerHint";

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
};

// Text in an 8-bit code page, one byte a character, with the code page's decoding of any part.
struct CodePageText {
    QByteArrayView bytes;
    QString (*decode)(QByteArrayView bytes);
};

// The notes box shows CR LF, and a lone CR or LF, as a line break; its text reads back with
// CR LF between lines, as the notes file has them.
void setNotesText(QPlainTextEdit& box, const QString& text);
QString notesText(const QPlainTextEdit& box);

// Sets the notes box's whole text as setNotesText does, decoding it a piece at a time, so that
// the decoded text is never held whole beside the box's own copy. The box ends as the whole
// fill leaves it: same text and lines, caret at the start, nothing to undo, not modified.
void setNotesText(QPlainTextEdit& box, const CodePageText& text);
inline constexpr qsizetype notesPieceSize = 64 * 1024;

} // namespace keywarden
