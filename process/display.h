// SPDX-License-Identifier: MIT
#pragma once

#include <string>

struct xcb_connection_t;

namespace keywarden {

// Whether the windowing platforms that Qt will try have a display to open windows on. The
// platforms of a desktop session (xcb, the default, and wayland) need the display that DISPLAY
// or WAYLAND_DISPLAY names, and a server there that takes a connection; one that
// QT_QPA_PLATFORM names otherwise (offscreen, say) needs neither. Qt itself would end in an
// abort, so the program says why in its own words first.
class DisplayCheck {
public:
    DisplayCheck();
    // Closes the connection that found the X server there. Held until Qt has its own: an X
    // server started without -noreset resets when its last client goes, and refuses new ones
    // while it does.
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    // Why there is no display; empty when there is one.
    const std::string& problem() const { return problem_; }
    // Whether the display found is the Wayland one, the platform that Qt will then take.
    bool onWayland() const { return onWayland_; }

private:
    std::string problem_;
    bool onWayland_ = false;
    xcb_connection_t* x11_ = nullptr;
};

} // namespace keywarden
