// SPDX-License-Identifier: MIT
#include "info/form2.h"

#include "info/form2_design.h"
#include "notes/notes_file.h"
#include "window/window_shell.h"

#include <QApplication>
#include <QScopeGuard>

namespace keywarden {

Form2::Form2(WindowShell& shell)
    : Window(shell, form2Design)
{
}

std::vector<Window::Click> Form2::clicks()
{
    return {{"Command1", [this] { command1Click(); }}};
}

void Form2::load()
{
    const SecretBytes accessPassword = std::move(shell().acceptedPassword()); // wiped at the end
    NotesFile notes(NotesFile::name); // open; it closes when this handler ends
    const qint32 length = notes.length();
    const QByteArray content = notes.readBytes(length);
    if (sealedFormOf(content) == SealedForm::Plain) {
        setText("Text1", CodePageText{content, decodeWindows1252});
        return;
    }
    // The whole note is opened and proven before any of it reaches the box.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    const SecretBytes plain = notes.unseal(content, accessPassword.view());
    restoreCursor.dismiss();
    QApplication::restoreOverrideCursor();
    setText("Text1", CodePageText{plain.view(), decodeWindows1252});
}

void Form2::command1Click()
{
    shell().hide(shell().form2());
}

} // namespace keywarden
