// SPDX-License-Identifier: MIT
#include "info/form2.h"

#include "info/form2_design.h"
#include "notes/notes_file.h"
#include "window/window_shell.h"

#include <new>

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
    // Wiped as soon as the note is open, before the box is filled, or when this Load fails.
    SecretBytes accessPassword = std::move(shell().acceptedPassword());
    NotesFile notes(NotesFile::name); // open; it closes when this handler ends
    const qint32 length = notes.length();
    bool held = true;
    {
        const QByteArray content = notes.readBytes(length);
        const bool sealed = isSealed(content);
        // A sealed note is opened and proven whole before any of it reaches the box.
        SecretBytes plain;
        if (sealed)
            plain = whileBusy([&] { return notes.unseal(content, accessPassword.view()); });
        accessPassword.wipe();
        try {
            setText("Text1", CodePageText{sealed ? plain.view() : QByteArrayView(content),
                                          decodeWindows1252});
        } catch (const std::bad_alloc&) {
            held = false; // said below, once the file's bytes are freed for the report
        }
    }
    if (!held)
        notes.tooLargeForMemory(length);
}

void Form2::command1Click()
{
    shell().hide(shell().form2());
}

} // namespace keywarden
