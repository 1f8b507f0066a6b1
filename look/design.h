// SPDX-License-Identifier: MIT
#pragma once

#include "look/colours.h"

#include <vector>

namespace keywarden {

// A window's designed state: what every loading of the window starts from. Places and sizes
// are in twips (1/1440 inch); at 96 dpi fifteen twips make one pixel.
constexpr int twipsPerPixel = 15;
constexpr int pixels(int twips)
{
    return twips / twipsPerPixel;
}

enum class ControlKind { Label, TextBox, NotesBox, PushButton, Frame, CheckBox, Image };

constexpr SystemColour standardColour = SystemColour(-1); // the control kind's own colours
constexpr int noTabStop = -1;
constexpr const char* onWindow = nullptr;

struct FontDesign {
    const char* face;
    double points;
    int weight;       // 400 regular, 700 bold
    int characterSet; // 0 ANSI, 204 Cyrillic
};

// Properties that only a few controls have.
struct ControlOptions {
    int maxLength = 0; // in whole characters (base/characters.h); 0: no limit of its own
    bool masked = false;
    bool readOnly = false;
    const FontDesign* font = nullptr;  // nullptr: the window's font
    const char* picture = nullptr;     // resource path of an image's picture
    const char* pictureAt2x = nullptr; // the same drawing at twice the size, for dense screens
    // The captions that the program gives the control later; they must fit its box too.
    std::vector<const char*> laterCaptions = {};
    // What a screen reader announces: the caption that names the control, and what it is for.
    const char* accessibleName = nullptr;
    const char* accessibleDescription = nullptr;
    // A label whose every new caption a screen reader speaks, though the focus is elsewhere.
    bool announced = false;
    // The label whose text an announced label's announcement goes on with, after its caption.
    const char* announcedAlong = nullptr;
    // The label that a label is the caption of, as assistive technology is told.
    const char* labelFor = nullptr;
};

struct ControlDesign {
    const char* name;
    ControlKind kind;
    const char* container; // the name of the frame holding the control, or onWindow
    const char* text;
    int left, top, width, height;
    SystemColour ground, foreground;
    int tab;
    ControlOptions options = {};
};

struct WindowDesign {
    const char* name;
    const char* title;
    int width, height; // of the client area
    SystemColour ground, foreground;
    FontDesign font;
    std::vector<ControlDesign> controls;
};

} // namespace keywarden
