// SPDX-License-Identifier: MIT
// The choice of face and size for the fonts of the designs, on a fontconfig configuration of
// its own: PT Sans (the first stand-in), PT Sans Caption and PT Sans Narrow, DejaVu Sans (the
// desktop's sans-serif face there) and DejaVu Serif, whose Cyrillic the configuration takes
// away. The faces' own metrics cannot tell the rules of the fitting apart, so the measures are
// chosen here: each face fits its captions up to a chosen pixel size and overflows above it.

#include "look/design.h"
#include "look/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QMap>
#include <QTest>

using namespace keywarden;

namespace {

constexpr FontDesign designed{"MS Sans Serif", 8.25, 400, 0}; // 11 pixels
const QString ptSans = QStringLiteral("PT Sans"), narrow = QStringLiteral("PT Sans Narrow");
const QString dejaVu = QStringLiteral("DejaVu Sans"), latinOnly = QStringLiteral("DejaVu Serif");
const std::vector<CaptionRoom> captions{{QStringLiteral("Control Password:"), 100, 17},
                                        {QStringLiteral("Send Me E-Mail"), 80, 17}};

// How a face measures: it fits every caption, a pixel to spare, at sizes up to `fitsUpTo`
// (0: at none), and above that overflows by `over` pixels, in width or in height.
struct Measured {
    int fitsUpTo = 0;
    qreal over = 5;
    bool inHeight = false;
};
using Measures = QMap<QString, Measured>; // by face; faces not named fit at no size

FontMeasure chosen(const Measures& measures)
{
    auto room = [](const QString& text) {
        for (const CaptionRoom& caption : captions)
            if (caption.text == text)
                return caption;
        return CaptionRoom{text, 0, 0};
    };
    auto overflows = [measures](const QFont& font, bool inHeight) -> qreal {
        const Measured m = measures.value(font.family());
        return font.pixelSize() > m.fitsUpTo && m.inHeight == inHeight ? m.over : -1;
    };
    return {[=](const QFont& font, const QString& text) {
                return room(text).width + overflows(font, false);
            },
            [=](const QFont& font) { return 17 + overflows(font, true); }};
}

} // namespace

Q_DECLARE_METATYPE(Measures)

class FontsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fitting_data();
    void fitting();
    void faceWithoutCyrillicGivesWay();
    void laterCaptionsAreFitted();
};

// The configuration took: the faces the cases count on are there, in their parts.
void FontsTest::initTestCase()
{
    const QStringList families = QFontDatabase::families();
    for (const QString& face :
         {ptSans, QStringLiteral("PT Sans Caption"), narrow, dejaVu, latinOnly})
        QVERIFY2(families.contains(face), qPrintable(face + QStringLiteral(" is not offered")));
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Sans Serif"))).family(), dejaVu);
    QVERIFY(sansSerifStandIns().startsWith(ptSans));
    QVERIFY2(!QFontDatabase::writingSystems(latinOnly).contains(QFontDatabase::Cyrillic),
             "the configuration left DejaVu Serif its Cyrillic glyphs");
    QVERIFY(QFontDatabase::writingSystems(latinOnly).contains(QFontDatabase::Latin));
}

void FontsTest::fitting_data()
{
    QTest::addColumn<Measures>("measures");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("size");

    Measures all;
    for (const QString& face : {ptSans, QStringLiteral("PT Sans Caption"), narrow, dejaVu})
        all[face] = {11};
    QTest::newRow("the first stand-in that fits as designed")
        << all << QStringList{narrow} << ptSans << 11;
    // Half a pixel too wide, or too high, does not fit: the measure is rounded up.
    QTest::newRow("half a pixel too wide")
        << Measures{{ptSans, {10, 0.5}}} << QStringList() << ptSans << 10;
    QTest::newRow("half a pixel too high")
        << Measures{{ptSans, {10, 0.5, true}}} << QStringList() << ptSans << 10;
    // Where no stand-in fits as designed, a face already taken for another font comes first,
    // before the desktop's sans-serif face and the other sans-serif faces.
    Measures second = all;
    second[ptSans] = {10};
    QTest::newRow("a face taken before comes first")
        << second << QStringList{narrow} << narrow << 11;
    QTest::newRow("then the desktop's sans-serif face") << second << QStringList() << dejaVu << 11;
    // Where none fits as designed, the largest size wins, and of faces alike the first tried.
    Measures smaller;
    for (const QString& face : all.keys())
        smaller[face] = {9};
    smaller[narrow] = {10};
    QTest::newRow("the largest size") << smaller << QStringList() << narrow << 10;
    smaller[narrow] = {9};
    QTest::newRow("a tie: the first face tried") << smaller << QStringList{narrow} << ptSans << 9;
    QTest::newRow("none fits: the first face tried, as designed")
        << Measures() << QStringList{narrow} << ptSans << 11;
}

void FontsTest::fitting()
{
    QFETCH(Measures, measures);
    QFETCH(QStringList, taken);
    QFETCH(QString, face);
    QFETCH(int, size);

    const FittedFont fitted = fitFont(designed, captions, taken, chosen(measures));
    QCOMPARE(fitted.face, face);
    QCOMPARE(fitted.pixelSize, size);
}

// A face without Cyrillic glyphs gives way to one that has them, for character set 204 only.
void FontsTest::faceWithoutCyrillicGivesWay()
{
    const QByteArray face = latinOnly.toUtf8();
    QCOMPARE(QFontInfo(designedFont({face.constData(), 9.75, 400, 0})).family(), latinOnly);
    const QFontInfo cyrillic(designedFont({face.constData(), 9.75, 400, 204}));
    QVERIFY2(QFontDatabase::writingSystems(cyrillic.family()).contains(QFontDatabase::Cyrillic),
             qPrintable(cyrillic.family()));
}

// The captions that a label is given later are fitted as its first one is: a short first
// caption, and a later one that no face holds at the designed size in the label's box.
void FontsTest::laterCaptionsAreFitted()
{
    const QString later = QStringLiteral("Override Access");
    const WindowDesign window{"Form1",
                              "",
                              300,
                              100,
                              standardColour,
                              standardColour,
                              designed,
                              {{"Label10",
                                ControlKind::Label,
                                onWindow,
                                "i",
                                0,
                                0,
                                60 * twipsPerPixel,
                                17 * twipsPerPixel,
                                standardColour,
                                standardColour,
                                noTabStop,
                                {.laterCaptions = {"Access Denied.", "Override Access"}}}}};
    fitDesignedFonts({&window});
    const QFont fitted = designedFont(window.font);
    const qreal width = QFontMetricsF(fitted).horizontalAdvance(later);
    fitDesignedFonts({});
    QVERIFY2(width <= 60, qPrintable(QStringLiteral("\"%1\" takes %2 px of 60 in %3 %4 px")
                                         .arg(later)
                                         .arg(width)
                                         .arg(fitted.family())
                                         .arg(fitted.pixelSize())));
}

QTEST_MAIN(FontsTest)
#include "test_fonts.moc"
