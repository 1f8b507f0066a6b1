// SPDX-License-Identifier: MIT
#pragma once

namespace keywarden {

// Makes the toolkit describe the program's windows and read-only text boxes to assistive
// technology as what they are.
// Call once the application object exists.
void installAccessibleRoles();

} // namespace keywarden
