/*
 * Gives other sources access to the one shared design of the information window.
 */
#pragma once

#include "app/design.h"

namespace keywarden {

extern const WindowDesign form2Design;

} // namespace keywarden
