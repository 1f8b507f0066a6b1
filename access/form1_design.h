// SPDX-License-Identifier: MIT
#pragma once

#include "look/design.h"

namespace keywarden {

extern const WindowDesign form1Design;

} // namespace keywarden
