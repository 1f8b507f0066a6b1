// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

class QWidget;

namespace keywarden {

// What the shell needs of an X11 window manager that the toolkit leaves out. On other platforms
// (Wayland, offscreen) neither does anything.

// Names the owner in the shown window's WM_TRANSIENT_FOR, so that the window manager keeps the
// window above its owner. Qt writes the property only for windows of the dialog type, which are
// decorated as dialogs (no minimise or maximise button), and removes it at each show of any
// other window: call this after every show. Raises an Error when the X server refuses it.
void nameTransientOwner(QWidget& window, const QWidget& owner);

// Keeps a click on a window that a modal window blocks from reaching the toolkit, which would
// ask the window manager to activate the clicked window (KWin does, and then shows it active
// and raises it while the keys go to the modal window). The window manager, which sees the
// click first, gives the activation to the modal window itself. Installed once, for the life of
// the program.
void keepClicksFromActivatingBlockedWindows();

// Calls `notice` when the X window of the top-level widget is destroyed by another client
// (xdotool windowclose), which Qt does not notice: the widget would go on as if shown. The watch
// lasts as long as the widget.
void watchDestroyedFromOutside(QWidget& window, std::function<void()> notice);

} // namespace keywarden
