#pragma once

#include "design.h"

#include <QFont>
#include <QStringList>

namespace keywarden {

// The installed faces that stand in for "MS Sans Serif", best first. Each has Latin and Cyrillic
// glyphs, and at 8.25 and 9.75 points at 96 dpi every fixed text of the windows fits its box.
QStringList sansSerifStandIns();

// Makes the stand-ins take the place of "MS Sans Serif" wherever it is not installed. Once, at
// start-up, before any window is built.
void installFontSubstitutions();

// The font of a design: face, size, weight and character set. A character set other than ANSI
// asks for a face with that script's glyphs: if the face that the name resolves to lacks them,
// the first installed stand-in that has them is taken.
QFont designedFont(const FontDesign& design);

} // namespace keywarden
