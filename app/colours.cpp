/*
 * Looks up fixed RGB values in a switch that needs a case for each enumerator, since running past
 * it is undefined behaviour.
 */
#include "colours.h"

namespace keywarden {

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
    Q_UNREACHABLE();
}

} // namespace keywarden
