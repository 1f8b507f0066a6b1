// SPDX-License-Identifier: MIT
#include "look/colours.h"

#include <utility>

namespace keywarden {

// Fixes the windows' colours as constants, without asking the desktop theme. One function maps the
// designs' colour indexes, the other spreads the same scheme over palette roles and takes its face
// grey from the first, so the two agree on it.
QColor systemColour(SystemColour index)
{
    switch (index) {
    case WindowGround:
    case TitleBarText:
    case HighlightText:
        return QColor(0xFF, 0xFF, 0xFF);
    case MenuText:
    case WindowText:
    case ButtonText:
        return QColor(0x00, 0x00, 0x00);
    case ButtonFace:
        return QColor(0xC0, 0xC0, 0xC0);
    }
    // An index outside the enumerators, such as standardColour (-1), must be resolved before the
    // call; arriving here is undefined behaviour.
    Q_UNREACHABLE();
}

QPalette standardPalette()
{
    const QColor white(0xFF, 0xFF, 0xFF), black(0x00, 0x00, 0x00);
    const QColor face = systemColour(ButtonFace);
    const QColor shadow(0x80, 0x80, 0x80), darkShadow(0x40, 0x40, 0x40), navy(0x00, 0x00, 0x80);
    // The edge shades keep their order around the face's 0xC0: Light 0xFF and Midlight 0xE0 above
    // it, Mid 0xA0, Dark 0x80 and Shadow 0x40 below, which gives raised and sunken edges their
    // depth.
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, face},
        {QPalette::WindowText, black},
        {QPalette::Base, white},
        {QPalette::AlternateBase, face},
        {QPalette::Text, black},
        {QPalette::PlaceholderText, shadow},
        {QPalette::Button, face},
        {QPalette::ButtonText, black},
        {QPalette::BrightText, white},
        {QPalette::Light, white},
        {QPalette::Midlight, QColor(0xE0, 0xE0, 0xE0)},
        {QPalette::Mid, QColor(0xA0, 0xA0, 0xA0)},
        {QPalette::Dark, shadow},
        {QPalette::Shadow, darkShadow},
        {QPalette::Highlight, navy},
        {QPalette::HighlightedText, white},
        {QPalette::Link, QColor(0x00, 0x00, 0xFF)},
        {QPalette::LinkVisited, QColor(0x80, 0x00, 0x80)},
        {QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1)},
        {QPalette::ToolTipText, black},
    };
    QPalette palette;
    for (const auto& [role, colour] : roles)
        palette.setColor(role, colour); // in every colour group
    return palette;
}

} // namespace keywarden
