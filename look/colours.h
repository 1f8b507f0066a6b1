// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QPalette>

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

// A palette with every role of every colour group set from the standard scheme (3-D edges,
// highlight, placeholder text ...), so that nothing of a control's look comes from the desktop
// theme. Controls then set their own ground and text roles over it.
QPalette standardPalette();

} // namespace keywarden
