// SPDX-License-Identifier: MIT
#pragma once

#include "look/design.h"

#include <QStringList>
#include <QWidget>

#include <memory>

namespace keywarden {

// Builds a top-level window and all its controls in their designed state. Controls carry their
// design names as object names.
std::unique_ptr<QWidget> buildWindow(const WindowDesign& design);

// The pictures that building the window decodes on a screen of ratio 1 (see decodeAhead).
QStringList picturesOf(const WindowDesign& design);

} // namespace keywarden
