// SPDX-License-Identifier: MIT
#include "window/window.h"

#include "base/error.h"
#include "controls/accessibility.h"
#include "controls/notes_text.h"
#include "window/controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace keywarden {

Window::~Window()
{
    // The host is held through a QPointer, which turns null when the widget is destroyed
    // elsewhere, so this deletes a host that still exists and otherwise does nothing.
    delete host_.data();
}

// The kind is matched as well as the name. Callers that accept several kinds ask for QWidget and
// then cast, as text and setText do. The reference holds only while the host lives.
template <class T> T& Window::control(const char* name) const
{
    // This must come before the lookup, which dereferences the host.
    if (!isLoaded())
        throw Error(QStringLiteral("%1 is not loaded, so its control %2 cannot be reached")
                        .arg(QLatin1String(design_.name), QLatin1String(name)));
    auto* found = findControl<T>(*host_, QLatin1String(name));
    if (!found)
        throw Error(QStringLiteral("%1 has no control %2 of the kind asked for")
                        .arg(QLatin1String(design_.name), QLatin1String(name)));
    return *found;
}

QString Window::text(const char* textBox) const
{
    QWidget& box = control<QWidget>(textBox);
    if (auto* notes = qobject_cast<QPlainTextEdit*>(&box))
        return notesText(*notes);
    return textBoxOf(box, textBox).text();
}

void Window::setText(const char* textBox, const QString& text)
{
    QWidget& box = control<QWidget>(textBox);
    if (auto* notes = qobject_cast<QPlainTextEdit*>(&box))
        return setNotesText(*notes, text);
    textBoxOf(box, textBox).setText(text);
}

void Window::setText(const char* textBox, const CodePageText& text)
{
    // The notes box decodes as it fills; any other box takes the text decoded whole.
    if (auto* notes = qobject_cast<QPlainTextEdit*>(&control<QWidget>(textBox)))
        return setNotesText(*notes, text);
    // Goes on to the QString overload, which looks the control up again and raises the Error if it
    // is no line edit.
    setText(textBox, text.decode(text.bytes));
}

QLineEdit& Window::textBoxOf(QWidget& control, const char* name) const
{
    if (auto* box = qobject_cast<QLineEdit*>(&control))
        return *box;
    // Reached when the control exists but is of another kind, such as a label.
    throw Error(QStringLiteral("%1 has no text box %2")
                    .arg(QLatin1String(design_.name), QLatin1String(name)));
}

void Window::setCaption(const char* label, const QString& caption)
{
    QLabel& shown = control<QLabel>(label);
    shown.setText(caption);
    announceCaption(shown);
}

} // namespace keywarden
