// SPDX-License-Identifier: MIT
// The faces chosen where fontconfig has no rules at all (a fonts.conf that only names a folder of
// fonts): no name is an alias then, and "Sans Serif" comes to whatever face fontconfig sorts
// first, DejaVu Serif among the DejaVu faces. Every font of the windows must still be set in a
// sans-serif face.

#include "access/form1_design.h"
#include "app/application.h"
#include "info/form2_design.h"
#include "look/fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTest>

using namespace keywarden;

class FontFallbackTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFontIsSansSerif_data();
    void everyFontIsSansSerif();
};

void FontFallbackTest::initTestCase()
{
    // The run's conditions took: DejaVu Sans is there, and "Sans Serif" does not come to it.
    QVERIFY2(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")),
             qPrintable(QFontDatabase::families().join(QStringLiteral(", "))));
    const QString desktopSans = QFontInfo(QFont(QStringLiteral("Sans Serif"))).family();
    QVERIFY2(!desktopSans.contains(QLatin1String("Sans")), qPrintable(desktopSans));
    setUpApplication(*qApp);
}

void FontFallbackTest::everyFontIsSansSerif_data()
{
    QTest::addColumn<const FontDesign*>("design");
    for (const WindowDesign* window : {&form1Design, &form2Design}) {
        QTest::addRow("%s", window->name) << &window->font;
        for (const ControlDesign& control : window->controls)
            if (control.options.font)
                QTest::addRow("%s.%s", window->name, control.name) << control.options.font;
    }
}

void FontFallbackTest::everyFontIsSansSerif()
{
    QFETCH(const FontDesign*, design);
    const QFontInfo chosen(designedFont(*design));
    QVERIFY2(chosen.family().contains(QLatin1String("Sans")), qPrintable(chosen.family()));
    QVERIFY2(!chosen.family().contains(QLatin1String("Serif")), qPrintable(chosen.family()));
    QVERIFY2(!chosen.fixedPitch(), qPrintable(chosen.family()));
}

QTEST_MAIN(FontFallbackTest)
#include "test_font_fallback.moc"
