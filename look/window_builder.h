// SPDX-License-Identifier: MIT
#pragma once

#include "look/design.h"

#include <QWidget>

#include <memory>

namespace keywarden {

// Builds a top-level window and all its controls in their designed state. Controls carry their
// design names as object names.
std::unique_ptr<QWidget> buildWindow(const WindowDesign& design);

} // namespace keywarden
