#include "fonts.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace keywarden {
namespace {

constexpr const char* designFace = "MS Sans Serif";

// Measured with the boxes of both windows: PT Sans, of normal width and drawn for Latin and
// Cyrillic alike, fits every text with a pixel or more to spare; Liberation Sans Narrow fits
// too. DejaVu Sans clips half the labels and even DejaVu Sans Condensed clips "Status:".
constexpr const char* standInFaces[] = {"PT Sans", "Liberation Sans Narrow"};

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

} // namespace

QStringList sansSerifStandIns()
{
    QStringList installed;
    const QStringList families = QFontDatabase::families();
    for (const char* face : standInFaces)
        if (families.contains(QLatin1String(face)))
            installed << QLatin1String(face);
    return installed;
}

void installFontSubstitutions()
{
    const QString face = QLatin1String(designFace);
    if (QFontDatabase::families().contains(face))
        return;
    QFont::removeSubstitutions(face);
    QFont::insertSubstitutions(face, sansSerifStandIns());
}

QFont designedFont(const FontDesign& design)
{
    QFont font(QString::fromUtf8(design.face));
    font.setPointSizeF(design.points);
    font.setWeight(QFont::Weight(design.weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);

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
