#pragma once

#include <QColor>

namespace keywarden {

// Indexes into the platform's table of system colours that the designs use.
enum SystemColour : int {
    WindowGround = 5,
    MenuText = 7,
    WindowText = 8,
    TitleBarText = 9,
    HighlightText = 14,
    ButtonFace = 15,
    ButtonText = 18,
};

// The colour of a system colour index in the standard colour scheme, so the windows look the
// same whatever the desktop theme is.
QColor systemColour(SystemColour index);

} // namespace keywarden
