// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

namespace keywarden {

// The desktop's text scaling, GNOME's Large Text (text-scaling-factor of
// org.gnome.desktop.interface), as the desktop's settings portal gives it on the session bus;
// nothing where no portal runs, none answers within a fraction of a second, or what it gives is
// no scale. A portal that is not running is not started for this, which would take longer than
// the whole start.
std::optional<double> desktopTextScale();

// Scales the windows by the desktop's text scaling on Wayland, as on X11, where the toolkit
// follows it through Xft.dpi, which the desktop sets from it: the designed layout keeps its
// proportions, fonts and boxes grow alike. Asks the portal only when the session gives a bus and
// the windows go to a Wayland display; runs before the QApplication is made, which takes the
// scale from QT_SCALE_FACTOR (a scale given there already is multiplied).
void followDesktopTextScale(bool sessionBusGiven, bool onWayland);

} // namespace keywarden
