// SPDX-License-Identifier: MIT
#pragma once

namespace keywarden {

// Whether the windowing platform that Qt will load has a display to open windows on. The
// platforms of a desktop session (xcb, the default, and wayland) need DISPLAY or WAYLAND_DISPLAY;
// one that QT_QPA_PLATFORM names otherwise (offscreen, say) needs neither.
bool displayAvailable();

} // namespace keywarden
