// SPDX-License-Identifier: MIT
#pragma once

namespace keywarden {

// Where the session gives no D-Bus session bus, tells the toolkit that there is none, so that
// nothing autolaunches one (dbus-launch writes under the home folder and leaves a dbus-daemon
// running). A bus that the session gives is left to the accessibility bridge as it is. Runs
// before the QApplication is made; a failure is written to standard error and ends the process.
// Whether the session gives a bus.
bool keepToGivenSessionBus();

} // namespace keywarden
