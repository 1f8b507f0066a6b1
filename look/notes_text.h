#pragma once

#include <QString>

class QPlainTextEdit;

namespace keywarden {

// The notes box shows CR LF, and a lone CR or LF, as a line break; its text reads back with
// CR LF between lines, as the notes file has them.
void setNotesText(QPlainTextEdit& box, const QString& text);
QString notesText(const QPlainTextEdit& box);

} // namespace keywarden
