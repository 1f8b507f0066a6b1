// SPDX-License-Identifier: MIT
#include "access/form1_design.h"

namespace keywarden {
namespace {

// Font of Label6, the prompt above the password frame, set at 9.75 where the window's own font
// entry has 8.25. The table below refers to it by address through .font rather than holding its
// own copy, so it has to stay at namespace scope, where it lives as long as the program; a local
// or temporary would leave form1Design pointing at a dead object. An edit here changes each row
// that names it, at present only Label6.
constexpr FontDesign headingFont{"MS Sans Serif", 9.75, 400, 204};

} // namespace

// clang-format off
// The access window. Places inside a frame count from the frame's outer top-left corner.
const WindowDesign form1Design{
    "Form1",
    "Zephon_Rake: Personal Info - Keywarden",
    7905, 4545, MenuText, HighlightText,
    {"MS Sans Serif", 8.25, 400, 0},
    {
        // name     kind                     in        text                                   left  top   width height ground         text           tab
        {"Frame1",   ControlKind::Frame,      onWindow, "",                                    120,   0, 3255, 4335, ButtonText,    HighlightText,  0},
        {"Image1",   ControlKind::Image,      "Frame1", nullptr,                               600, 360, 2100, 2100, ButtonText,    HighlightText,  noTabStop,
         {.picture = ":/keywarden/profile.jpg", .pictureAt2x = ":/keywarden/profile@2x.jpg",
          .accessibleName = "Profile picture"}},
        {"Label1",   ControlKind::Label,      "Frame1", "Name: Zephon_Rake",                   240, 2760, 2775, 255, ButtonText,    HighlightText,  1},
        {"Label2",   ControlKind::Label,      "Frame1", "Gender: Male",                        240, 3000, 2775, 255, ButtonText,    HighlightText,  2},
        {"Label3",   ControlKind::Label,      "Frame1", "Signature: Iron Lantern Saga: 8/5",   240, 3720, 2775, 255, ButtonText,    HighlightText,  3},
        {"Label4",   ControlKind::Label,      "Frame1", "Date of Database update:  21.08.11",  240, 3480, 2775, 255, ButtonText,    HighlightText,  4},
        {"Label5",   ControlKind::Label,      "Frame1", "Number of Passwords: 3",              240, 3240, 2775, 255, ButtonText,    HighlightText,  5},
        {"Label6",   ControlKind::Label,      onWindow, "Input Password to access of user data:", 3960, 240, 3495, 255, ButtonText, HighlightText, 6,
         {.font = &headingFont}},
        {"Frame2",   ControlKind::Frame,      onWindow, "Control Password:",                  3720, 600, 3975, 2175, ButtonText,    HighlightText,  7},
        {"Text1",    ControlKind::TextBox,    "Frame2", "",                                   1080, 480, 2655, 285, standardColour, standardColour, 8,
         {.maxLength = 20, .masked = true, .accessibleName = "Password",
          .accessibleDescription = "Control Password: the access password, shown as mask characters"}},
        {"Label7",   ControlKind::Label,      "Frame2", "Password:",                           120, 480,  735, 255, ButtonText,    HighlightText,  9},
        {"Label8",   ControlKind::Label,      "Frame2", "Other Nick:",                         120, 1080, 855, 255, ButtonText,    HighlightText, 10},
        {"Text2",    ControlKind::TextBox,    "Frame2", "Brindle",                            1080, 1080, 2655, 285, standardColour, standardColour, 11,
         {.readOnly = true, .accessibleName = "Other Nick",
          .accessibleDescription = "The profile owner's other nickname, read-only"}},
        {"Check1",   ControlKind::CheckBox,   "Frame2", "Send Me E-Mail",                      120, 1680, 1575, 255, ButtonText,    HighlightText, 12,
         {.accessibleName = "Send Me E-Mail", .accessibleDescription = "Kept only while the program runs; nothing is sent or saved"}},
        {"Command1", ControlKind::PushButton, onWindow, "OK",                                 3720, 3840, 1095, 495, standardColour, standardColour, 13,
         {.accessibleName = "OK", .accessibleDescription = "Check the password typed in the Password box"}},
        {"Command2", ControlKind::PushButton, onWindow, "Exit",                               5160, 3840, 1095, 495, standardColour, standardColour, 14,
         {.accessibleName = "Exit", .accessibleDescription = "End the program"}},
        {"Command3", ControlKind::PushButton, onWindow, "Help",                               6480, 3840, 1095, 495, standardColour, standardColour, 15,
         {.accessibleName = "Help", .accessibleDescription = "Help, which has nothing to show"}},
        {"Label9",   ControlKind::Label,      onWindow, "Status:",                            3720, 3000,  495, 255, ButtonText,    HighlightText, 16},
        {"Label10",  ControlKind::Label,      onWindow, "???",                                4320, 3000, 3375, 255, ButtonText,    HighlightText, 17,
         {.laterCaptions = {"Access Denied.", "Override Access"}, .announced = true,
          .announcedAlong = "Label12"}},
        {"Label11",  ControlKind::Label,      onWindow, "Tryings left:",                      3720, 3360,  855, 255, MenuText,      HighlightText, 18,
         {.labelFor = "Label12"}},
        {"Label12",  ControlKind::Label,      onWindow, "",                                   4680, 3360,  255, 255, ButtonText,    HighlightText, 19,
         {.laterCaptions = {"3", "2", "1", "0"}}},
    },
};
// clang-format on

} // namespace keywarden
