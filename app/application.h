// SPDX-License-Identifier: MIT
#pragma once

class QApplication;

namespace keywarden {

// What the program sets once at start-up, before any window is built: its name and version,
// the Fusion style (drawn from the windows' own palettes, whatever the desktop theme), the faces
// and sizes of the designed fonts, fitted to the installed faces, and the icon that every window
// bears.
void setUpApplication(QApplication& app);

// Starts decoding the pictures that the first frame shows, the icon's small sizes and the
// access window's picture, on a thread of their own (see decodeAhead); setUpApplication and the
// window's build take them. Needs the application made, for the image readers' plugins.
void decodeFirstPicturesAhead();

} // namespace keywarden
