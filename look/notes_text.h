// SPDX-License-Identifier: MIT
#pragma once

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

// The notes box shows CR LF, and a lone CR or LF, as a line break; its text reads back with
// CR LF between lines, as the notes file has them.
void setNotesText(QPlainTextEdit& box, const QString& text);
QString notesText(const QPlainTextEdit& box);

} // namespace keywarden
