// SPDX-License-Identifier: MIT
#pragma once

#include "base/exit_status.h"
#include "notes/sealed_note.h"
#include "window/window.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace keywarden {

// The shell as the windows' handlers reach it: the shared information window, modal show, hide
// and the end of the program. The application shell (app/shell.h) implements it; the windows,
// which lie below the shell, know it only through this.
class WindowShell {
public:
    // The one style of show there is: modal, the only value of its type.
    struct Modal {};
    static constexpr Modal modal{};

    // The shared information window, created on first use; getting it does not load it.
    virtual Window& form2() = 0;
    // Loads the window if need be, shows it in front of its owner and runs a nested event loop,
    // in which only this window takes input, until the window is hidden or discarded.
    virtual void modalShow(Window& window, Modal style, Window& owner) = 0;
    // Hides the window and keeps it loaded, with all that its controls hold.
    virtual void hide(Window& window) = 0;
    // Ends the program at once: nothing further of the calling handler runs.
    [[noreturn]] virtual void end(ExitStatus status) = 0;

    // The access password that the gate has just accepted, its UTF-8 bytes in locked memory:
    // the gate's OK leaves it here for the Load of the show that it starts, which takes it to
    // open a sealed note and wipes it, whether it opens the note or fails.
    SecretBytes& acceptedPassword() { return acceptedPassword_; }

protected:
    ~WindowShell() = default;

    // What only the shell changes of a window: its host widget, and where it stood when hidden.
    static QPointer<QWidget>& hostOf(Window& window) { return window.host_; }
    static std::optional<QPoint>& placeKeptBy(Window& window) { return window.place_; }

private:
    SecretBytes acceptedPassword_;
};

} // namespace keywarden
