#pragma once

#include "app/design.h"

namespace keywarden {

extern const WindowDesign form1Design;

} // namespace keywarden
