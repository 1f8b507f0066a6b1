// SPDX-License-Identifier: MIT
#include "info/form2_design.h"

namespace keywarden {
namespace {

// Never seen: Load replaces it before the window is first shown.
constexpr const char* blankNotes = "                                                   \r\n"
                                   "                                            \r\n";

} // namespace

// clang-format off
// The information window.
const WindowDesign form2Design{
    "Form2",
    "Zephon_Rake: Secret Info",
    4545, 5475, ButtonText, HighlightText,
    {"MS Sans Serif", 8.25, 400, 0},
    {
        // name     kind                     in        text                       left  top   width height ground      text           tab
        {"Label1",   ControlKind::Label,      onWindow, "Zephon_Rake: Authorized", 1080, 120,  2295, 255, ButtonText, HighlightText, 0},
        {"Text1",    ControlKind::NotesBox,   onWindow, blankNotes,                 120, 840,  4335, 3615, MenuText,  TitleBarText,  1,
         {.accessibleName = "Notes", .accessibleDescription = "Zephon_Rake: Authorized: the text of the notes file loading.dlc"}},
        {"Command1", ControlKind::PushButton, onWindow, "Close",                   1440, 4680, 1335, 495, ButtonFace, ButtonText,    2},
    },
};
// clang-format on

} // namespace keywarden
