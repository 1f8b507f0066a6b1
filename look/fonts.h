// SPDX-License-Identifier: MIT
#pragma once

#include "look/design.h"

#include <QFont>
#include <QStringList>

#include <functional>
#include <thread>
#include <vector>

namespace keywarden {

// Starts loading fontconfig's configuration and font caches on a thread of its own, for the
// toolkit's font database, which needs them once the fonts are fitted: started before the
// toolkit, the loading runs while the toolkit starts. The returned thread's end (its
// destruction waits for it) must come before the toolkit's first use of fonts, which would
// otherwise load them a second time. A configuration that fails to load is left to the
// toolkit, which loads it again then and fares as it does without this.
[[nodiscard]] std::jthread loadFontConfigurationAhead();

// The faces that stand in for "MS Sans Serif" where it is not installed, best first, as far as
// they are installed: each has Latin and Cyrillic glyphs and at the designed sizes fits every
// fixed text of the windows with room to spare.
QStringList sansSerifStandIns();

// The pixel size of a font designed in points at 96 dpi: 8.25 points are 11 pixels. Fonts are
// set in pixels so that they grow with the scale of the windows, and not with a font DPI of
// their own, which would make them outgrow boxes that do not.
int designedPixelSize(double points);

// Chooses, once at start-up before any window is built, the face and pixel size of each font of
// the designs: the designed face where it is installed, else the first of the stand-ins, the
// desktop's sans-serif face and the other installed sans-serif faces in which every caption set
// in that font fits its box at the designed size, measured with the faces' own metrics. Where
// none fits, the face that fits at the largest size, at that size.
void fitDesignedFonts(const std::vector<const WindowDesign*>& designs);

// A caption and the room that its control gives it, in pixels at 96 dpi.
struct CaptionRoom {
    QString text;
    int width, height;
};

// How wide a text is in a font, and how high the font's lines are, in pixels; the fitting
// measures with the faces' own metrics, tests with chosen figures.
struct FontMeasure {
    std::function<qreal(const QFont&, const QString&)> width;
    std::function<qreal(const QFont&)> height;
};

struct FittedFont {
    QString face;
    int pixelSize;
};

// The fitting of one font of the designs, as fitDesignedFonts does it for each: `taken` holds
// the faces already fitted for the fonts before it.
FittedFont fitFont(const FontDesign& design, const std::vector<CaptionRoom>& captions,
                   const QStringList& taken, const FontMeasure& measure);

// The font of a design: face, size, weight and character set, as fitted. A character set other
// than ANSI asks for a face with that script's glyphs.
QFont designedFont(const FontDesign& design);

} // namespace keywarden
