// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace keywarden {

// Why the windowing platforms that Qt will try have no display to open windows on; empty when
// one of them has one. The platforms of a desktop session (xcb, the default, and wayland) need
// the display that DISPLAY or WAYLAND_DISPLAY names, and a server there that takes a
// connection; one that QT_QPA_PLATFORM names otherwise (offscreen, say) needs neither. Qt
// itself would end in an abort, so the program says why in its own words first.
std::string displayProblem();

} // namespace keywarden
