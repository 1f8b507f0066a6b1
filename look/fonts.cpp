// SPDX-License-Identifier: MIT
#include "look/fonts.h"

#include "look/frame.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QStyle>

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <map>
#include <optional>
#include <tuple>

namespace keywarden {
namespace {

// Measured with the boxes of both windows: PT Sans, of normal width and drawn for Latin and
// Cyrillic alike, fits every text with a pixel or more to spare; Liberation Sans Narrow fits
// too. They are still measured like any other face.
constexpr const char* standInFaces[] = {"PT Sans", "Liberation Sans Narrow"};

// Below this, a smaller size would be harder to read than a caption cut short.
constexpr int smallestPixelSize = 7;

QFontDatabase::WritingSystem writingSystemOf(int characterSet)
{
    switch (characterSet) {
    case 204:
        return QFontDatabase::Cyrillic;
    case 161:
        return QFontDatabase::Greek;
    default:
        return QFontDatabase::Latin;
    }
}

bool hasGlyphsFor(const QString& family, QFontDatabase::WritingSystem script)
{
    return QFontDatabase::writingSystems(family).contains(script);
}

using FontKey = std::tuple<QString, double, int, int>;

FontKey keyOf(const FontDesign& design)
{
    return {QString::fromUtf8(design.face), design.points, design.weight, design.characterSet};
}

std::map<FontKey, FittedFont>& fittedFonts()
{
    static std::map<FontKey, FittedFont> fitted;
    return fitted;
}

// The width that a control leaves its caption: a frame's caption stops before the frame's
// right border, a check box's follows its box, a push button keeps its margins.
int captionWidth(const ControlDesign& c)
{
    const QStyle* style = QApplication::style();
    const int width = pixels(c.width);
    switch (c.kind) {
    case ControlKind::Frame:
        return width - EtchedFrame::captionLeft - EtchedFrame::captionGap - 2;
    case ControlKind::CheckBox:
        return width - style->pixelMetric(QStyle::PM_IndicatorWidth) -
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    case ControlKind::PushButton:
        return width - 2 * style->pixelMetric(QStyle::PM_ButtonMargin);
    default:
        return width;
    }
}

bool showsCaption(ControlKind kind)
{
    return kind == ControlKind::Label || kind == ControlKind::Frame ||
           kind == ControlKind::CheckBox || kind == ControlKind::PushButton;
}

QFont fontOf(const QString& face, int pixelSize, const FontDesign& design)
{
    QFont font(face);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(design.weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

bool fits(const QFont& font, const std::vector<CaptionRoom>& captions, const FontMeasure& measure)
{
    const int height = int(std::ceil(measure.height(font)));
    for (const CaptionRoom& caption : captions)
        if (height > caption.height || std::ceil(measure.width(font, caption.text)) > caption.width)
            return false;
    return true;
}

// The largest pixel size, from the designed one down, at which every caption fits; 0 if none.
int fittingPixelSize(const QString& face, const FontDesign& design,
                     const std::vector<CaptionRoom>& captions, const FontMeasure& measure)
{
    for (int size = designedPixelSize(design.points); size >= smallestPixelSize; --size)
        if (fits(fontOf(face, size, design), captions, measure))
            return size;
    return 0;
}

// The faces to try, best first, in two rounds: the designed face and the stand-ins, which fit
// on most machines, and only where none of them does, the faces already taken for other fonts
// (so that the windows keep one face where they can), the desktop's own sans-serif face where
// fontconfig's rules say which it is, and every other installed face that is named a
// sans-serif one.
QStringList candidateFaces(const FontDesign& design, bool secondRound, const QStringList& taken)
{
    const QStringList installed = QFontDatabase::families();
    const QFontDatabase::WritingSystem script = writingSystemOf(design.characterSet);
    QStringList faces;
    auto offer = [&](const QString& face) {
        if (installed.contains(face) && !faces.contains(face) && hasGlyphsFor(face, script) &&
            !QFontDatabase::isFixedPitch(face))
            faces << face;
    };
    if (!secondRound) {
        offer(QString::fromUtf8(design.face));
        for (const QString& face : sansSerifStandIns())
            offer(face);
        return faces;
    }
    for (const QString& face : taken)
        offer(face);
    const QString alias = QStringLiteral("Sans Serif"); // fontconfig's name for the default
    const QString desktopSans = QFontInfo(QFont(alias)).family();
    // Without fontconfig's rules, no name is an alias: "Sans Serif" and "Serif" both come to
    // the same face, whatever it is (DejaVu Serif, say). Then only the faces named Sans are.
    if (desktopSans != QFontInfo(QFont(QStringLiteral("Serif"))).family())
        offer(desktopSans);
    for (const QString& face : installed)
        if (face != alias && face.contains(QLatin1String("Sans")))
            offer(face);
    return faces;
}

} // namespace

FittedFont fitFont(const FontDesign& design, const std::vector<CaptionRoom>& captions,
                   const QStringList& taken, const FontMeasure& measure)
{
    const int designed = designedPixelSize(design.points);
    std::optional<FittedFont> best;
    for (bool secondRound : {false, true})
        for (const QString& face : candidateFaces(design, secondRound, taken)) {
            const int size = fittingPixelSize(face, design, captions, measure);
            if (size == designed)
                return {face, size};
            if (!best || size > best->pixelSize)
                best = FittedFont{face, size};
        }
    if (best && best->pixelSize == 0)
        best->pixelSize = designed; // nothing fits at any size: the best face as designed
    return best.value_or(FittedFont{QString::fromUtf8(design.face), designed});
}

std::jthread loadFontConfigurationAhead()
{
    return std::jthread([] { FcInit(); });
}

QStringList sansSerifStandIns()
{
    QStringList installed;
    const QStringList families = QFontDatabase::families();
    for (const char* face : standInFaces)
        if (families.contains(QLatin1String(face)))
            installed << QLatin1String(face);
    return installed;
}

int designedPixelSize(double points)
{
    return int(std::lround(points * 96 / 72));
}

void fitDesignedFonts(const std::vector<const WindowDesign*>& designs)
{
    std::map<FontKey, std::pair<const FontDesign*, std::vector<CaptionRoom>>> captionsByFont;
    for (const WindowDesign* window : designs) {
        captionsByFont[keyOf(window->font)].first = &window->font;
        for (const ControlDesign& c : window->controls) {
            if (!showsCaption(c.kind))
                continue;
            const FontDesign& font = c.options.font ? *c.options.font : window->font;
            auto& [design, captions] = captionsByFont[keyOf(font)];
            design = &font;
            const int width = captionWidth(c), height = pixels(c.height);
            if (c.text && *c.text)
                captions.push_back({QString::fromUtf8(c.text), width, height});
            for (const char* later : c.options.laterCaptions)
                captions.push_back({QString::fromUtf8(later), width, height});
        }
    }
    const FontMeasure faceMetrics{[](const QFont& font, const QString& text) {
                                      return QFontMetricsF(font).horizontalAdvance(text);
                                  },
                                  [](const QFont& font) { return QFontMetricsF(font).height(); }};
    fittedFonts().clear();
    QStringList taken;
    for (const auto& [key, font] : captionsByFont) {
        const FittedFont fitted = fitFont(*font.first, font.second, taken, faceMetrics);
        fittedFonts()[key] = fitted;
        taken << fitted.face;
    }
}

QFont designedFont(const FontDesign& design)
{
    const auto fitted = fittedFonts().find(keyOf(design));
    if (fitted != fittedFonts().end())
        return fontOf(fitted->second.face, fitted->second.pixelSize, design);

    QFont font = fontOf(QString::fromUtf8(design.face), designedPixelSize(design.points), design);
    const QFontDatabase::WritingSystem script = writingSystemOf(design.characterSet);
    if (hasGlyphsFor(QFontInfo(font).family(), script))
        return font;
    for (const QString& standIn : sansSerifStandIns() + QFontDatabase::families(script))
        if (hasGlyphsFor(standIn, script)) {
            font.setFamily(standIn);
            break;
        }
    return font;
}

} // namespace keywarden
