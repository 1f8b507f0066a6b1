#include "notes_text.h"

#include <QPlainTextEdit>
#include <QTextDocument>

namespace keywarden {

void setNotesText(QPlainTextEdit& box, const QString& text)
{
    box.setPlainText(text);
}

QString notesText(const QPlainTextEdit& box)
{
    // toRawText keeps no-break spaces, which toPlainText would turn into blanks.
    QString text = box.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
    return text;
}

} // namespace keywarden
