// SPDX-License-Identifier: MIT
// The look of both windows, in process on the offscreen platform: every control's kind, place,
// colours and focus, the fonts that fit their boxes, the frames, the picture, the accessible
// names, the keyboard and the notes box's wrapping. Run at the scale of 96 dpi and again at twice
// it (QT_SCALE_FACTOR=2), where pictures of the controls are read in device pixels; and with
// fontconfig configurations that offer a single family of faces (KEYWARDEN_ONLY_FACES names it).

#include "support/harness.h"

#include "access/form1_design.h"
#include "app/application.h"
#include "controls/notes_text.h"
#include "look/fonts.h"
#include "look/frame.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

using namespace keywarden;
using namespace keywarden::testing;

namespace {

const QColor black(0, 0, 0), white(255, 255, 255), lightGrey(192, 192, 192);
const QString password = QStringLiteral("Lantern-8/5x");
// Families that Qt lists for fontconfig's generic names; no face of their own.
const QStringList fontAliases{"Sans Serif", "Serif", "Monospace"};

// The scale of the windows: device pixels to a logical pixel, a whole number in these runs.
int scale()
{
    return qRound(qApp->devicePixelRatio());
}

// The colour of a logical pixel of a picture taken in device pixels, if each of its device
// pixels has that colour; otherwise an invalid colour, which no expected colour equals.
QColor at(const QImage& image, int x, int y)
{
    const int r = scale();
    const QColor colour = image.pixelColor(x * r, y * r);
    for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i)
            if (image.pixelColor(x * r + i, y * r + j) != colour)
                return {};
    return colour;
}

QImage pictureOf(QWidget& w)
{
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The device columns in which a picture has pixels other than `ground`, among rows y0 to y1
// (device rows, y1 excluded), as the first and one past the last; {0, 0} if none.
std::pair<int, int> inkColumns(const QImage& image, const QColor& ground, int y0, int y1)
{
    int first = image.width(), last = -1;
    for (int y = std::max(0, y0); y < std::min(y1, image.height()); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) != ground) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
    return last < 0 ? std::pair{0, 0} : std::pair{first, last + 1};
}

// WCAG's relative luminance of a colour, and the contrast ratio of two colours.
double luminance(const QColor& c)
{
    auto linear = [](int value) {
        const double v = value / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What the focus changes in a picture of a control (device pixels, taken without and then with
// the focus), or why it is not a focus that can be seen: every changed pixel must stand out
// from the colour it had, by 3:1 at least, and the changed pixels must run along all four sides
// of the box they span (at least a third of each side, as a dotted line does), which is at least
// eight logical pixels wide and high, so that neither a caret nor a faint glow passes. The
// pixels of `caret` do not count.
QString focusFault(const QImage& unfocused, const QImage& focused, int scale, const QRect& caret)
{
    int x0 = focused.width(), y0 = focused.height(), x1 = -1, y1 = -1, changed = 0;
    QStringList faint;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x) {
            const QColor before = unfocused.pixelColor(x, y), after = focused.pixelColor(x, y);
            if (before == after || caret.contains(x, y))
                continue;
            ++changed;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            if (contrast(before, after) < 3 && faint.size() < 4)
                faint << QStringLiteral("(%1, %2) %3 on %4, %5:1")
                             .arg(x)
                             .arg(y)
                             .arg(after.name(), before.name())
                             .arg(contrast(before, after), 0, 'f', 2);
        }
    if (!changed)
        return QStringLiteral("the focus changes no pixel");
    if (!faint.isEmpty())
        return QStringLiteral("the focus is drawn faintly: ") + faint.join(QStringLiteral("; "));
    if (x1 - x0 + 1 < 8 * scale || y1 - y0 + 1 < 8 * scale)
        return QStringLiteral("the focus changes only device pixels %1,%2 to %3,%4")
            .arg(x0)
            .arg(y0)
            .arg(x1)
            .arg(y1);
    auto share = [&](bool row, int at) {
        int marked = 0;
        const int from = row ? x0 : y0, to = row ? x1 : y1;
        for (int i = from; i <= to; ++i)
            marked += row ? unfocused.pixel(i, at) != focused.pixel(i, at)
                          : unfocused.pixel(at, i) != focused.pixel(at, i);
        return double(marked) / (to - from + 1);
    };
    const std::pair<const char*, double> sides[] = {{"top", share(true, y0)},
                                                    {"bottom", share(true, y1)},
                                                    {"left", share(false, x0)},
                                                    {"right", share(false, x1)}};
    for (const auto& [side, part] : sides)
        if (part < 1.0 / 3)
            return QStringLiteral("the focus marks only %1% of the %2 side of device pixels "
                                  "%3,%4 to %5,%6")
                .arg(int(part * 100))
                .arg(QLatin1String(side))
                .arg(x0)
                .arg(y0)
                .arg(x1)
                .arg(y1);
    return {};
}

// The colours a control draws its ground and its text with, by its kind's palette roles.
std::pair<QColor, QColor> coloursOf(const QWidget& w)
{
    const QPalette& p = w.palette();
    if (qobject_cast<const QLineEdit*>(&w) || qobject_cast<const QPlainTextEdit*>(&w))
        return {p.color(QPalette::Base), p.color(QPalette::Text)};
    if (qobject_cast<const QPushButton*>(&w))
        return {p.color(QPalette::Button), p.color(QPalette::ButtonText)};
    return {p.color(QPalette::Window), p.color(QPalette::WindowText)};
}

QString kindOf(const QWidget& w)
{
    for (const char* kind : {"QLineEdit", "QPushButton", "QCheckBox", "QGroupBox", "QLabel"})
        if (w.inherits(kind))
            return QLatin1String(kind);
    return QLatin1String(w.metaObject()->className());
}

QString textOf(const QWidget& w)
{
    if (auto* label = qobject_cast<const QLabel*>(&w))
        return label->text();
    if (auto* box = qobject_cast<const QLineEdit*>(&w))
        return box->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(&w))
        return button->text();
    if (auto* frame = qobject_cast<const QGroupBox*>(&w))
        return frame->title();
    if (auto* notes = qobject_cast<const QPlainTextEdit*>(&w))
        return notesText(*notes);
    return {};
}

// One control against the current row of a designed-state table (addControlColumns).
void checkControl(QWidget* c)
{
    QFETCH(QString, container);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QRect, box);
    QFETCH(QColor, ground);
    QFETCH(QColor, foreground);
    QFETCH(bool, tabStop);

    QVERIFY(c);
    QCOMPARE(c->parentWidget()->objectName(), container);
    QCOMPARE(kindOf(*c), kind);
    QCOMPARE(textOf(*c), text);
    QCOMPARE(c->geometry(), box);
    QVERIFY(c->isEnabled());
    QVERIFY(c->isVisible());
    QCOMPARE(coloursOf(*c), std::make_pair(ground, foreground));
    QCOMPARE(bool(c->focusPolicy() & Qt::TabFocus), tabStop);
    QCOMPARE(c->focusPolicy() == Qt::NoFocus, !tabStop);

    if (auto* button = qobject_cast<QPushButton*>(c)) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
    if (auto* check = qobject_cast<QCheckBox*>(c))
        QVERIFY(!check->isChecked());
    // Opaque controls show their ground where no text reaches: a label its bottom-right pixel,
    // a frame a pixel inside its border; the notes box, under its text, inside its border.
    const QImage drawn = pictureOf(*c);
    QCOMPARE(drawn.size(), box.size() * scale());
    if (qobject_cast<QGroupBox*>(c))
        QCOMPARE(at(drawn, 4, box.height() - 4), ground);
    else if (kindOf(*c) == QStringLiteral("QLabel") && !textOf(*c).isEmpty())
        QCOMPARE(at(drawn, box.width() - 1, box.height() - 1), ground);
    else if (qobject_cast<QPlainTextEdit*>(c))
        QCOMPARE(at(drawn, box.width() / 2, box.height() - 8), ground);
    QCOMPARE(c->autoFillBackground(),
             !(qobject_cast<QLineEdit*>(c) || qobject_cast<QPushButton*>(c) ||
               qobject_cast<QPlainTextEdit*>(c)));
    if (auto* label = qobject_cast<QLabel*>(c)) {
        QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QVERIFY(label->autoFillBackground());
        QCOMPARE(label->frameShape(), QFrame::NoFrame);
        QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
    }
}

// Columns of a designed-state table.
void addControlColumns()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("box");
    QTest::addColumn<QColor>("ground");
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<bool>("tabStop");
}

} // namespace

class LookTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsAreAsDesigned_data();
    void controlsAreAsDesigned();
    void windowsAreAsDesigned();
    void informationControlsAreAsDesigned_data();
    void informationControlsAreAsDesigned();
    void informationWindowIsAsDesigned();
    void notesBoxWrapsAndShowsNoScrollBar();
    void fixedTextsFitTheirBoxes_data();
    void fixedTextsFitTheirBoxes();
    void everyCaptionShownIsFitted();
    void headingHasCyrillicGlyphs();
    void framesHaveOneEtchedLine();
    void focusShowsOnEveryControl_data();
    void focusShowsOnEveryControl();
    void focusRectangleIsDotted_data();
    void focusRectangleIsDotted();
    void checkBoxBoxIsWhole();
    void pictureIsDrawnUnscaled();
    void accessibleNamesComeFromTheCaptions_data();
    void accessibleNamesComeFromTheCaptions();
    void tabRunsTheChainBothWays();
    void enterEscapeAndHelpChangeNothing_data();
    void enterEscapeAndHelpChangeNothing();
    void passwordBoxMasksAndHoldsTwenty();
    void otherNickIsReadOnlyButCopyable();
    void resizingMovesNothing();

private:
    QWidget& access() { return *h_->form1().host(); }
    QWidget* control(const QString& name) { return findControl<QWidget>(access(), name); }

    std::unique_ptr<Harness> h_;
};

void LookTest::initTestCase()
{
    // QTEST_MAIN makes every DPI 96; the runs at a font DPI of their own want theirs.
    QCoreApplication::setAttribute(Qt::AA_Use96Dpi, false);
    setUpApplication(*qApp);
    for (const ControlDesign& c : form1Design.controls)
        if (c.options.font) {
            const QFontInfo window(designedFont(form1Design.font)),
                own(designedFont(*c.options.font));
            qInfo("fonts: the window's %s %d px, %s's %s %d px", qPrintable(window.family()),
                  window.pixelSize(), c.name, qPrintable(own.family()), own.pixelSize());
        }
    // The run's conditions took: the scale asked for, and no faces but the family named.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        QCOMPARE(qApp->devicePixelRatio(), qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
    const QString only = qEnvironmentVariable("KEYWARDEN_ONLY_FACES");
    if (only.isEmpty())
        return;
    bool offered = false;
    for (const QString& family : QFontDatabase::families()) {
        QVERIFY2(fontAliases.contains(family) || family.startsWith(only), qPrintable(family));
        offered |= family.startsWith(only);
    }
    QVERIFY2(offered, qPrintable(only + QStringLiteral(" is not installed")));
}

void LookTest::init()
{
    h_ = std::make_unique<Harness>();
    h_->setAccessPassword(password);
    h_->start();
    QVERIFY(h_->reports().isEmpty());
    QVERIFY(QTest::qWaitForWindowActive(&access()));
}

void LookTest::cleanup()
{
    h_.reset();
}

// Places and sizes in pixels, 15 twips to the pixel, from the designed layout.
void LookTest::controlsAreAsDesigned_data()
{
    addControlColumns();

    const QString w = QStringLiteral("Form1");
    auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
    // clang-format off
    row("Frame1")   << w        << "QGroupBox"   << ""                                   << QRect(8, 0, 217, 289)   << black     << white << false;
    row("Image1")   << "Frame1" << "QLabel"      << ""                                   << QRect(40, 24, 140, 140) << black     << white << false;
    row("Label1")   << "Frame1" << "QLabel"      << "Name: Zephon_Rake"                  << QRect(16, 184, 185, 17) << black     << white << false;
    row("Label2")   << "Frame1" << "QLabel"      << "Gender: Male"                       << QRect(16, 200, 185, 17) << black     << white << false;
    row("Label3")   << "Frame1" << "QLabel"      << "Signature: Iron Lantern Saga: 8/5"  << QRect(16, 248, 185, 17) << black     << white << false;
    row("Label4")   << "Frame1" << "QLabel"      << "Date of Database update:  21.08.11" << QRect(16, 232, 185, 17) << black     << white << false;
    row("Label5")   << "Frame1" << "QLabel"      << "Number of Passwords: 3"             << QRect(16, 216, 185, 17) << black     << white << false;
    row("Label6")   << w        << "QLabel"      << "Input Password to access of user data:" << QRect(264, 16, 233, 17) << black << white << false;
    row("Frame2")   << w        << "QGroupBox"   << "Control Password:"                  << QRect(248, 40, 265, 145) << black    << white << false;
    row("Text1")    << "Frame2" << "QLineEdit"   << ""                                   << QRect(72, 32, 177, 19)  << white     << black << true;
    row("Label7")   << "Frame2" << "QLabel"      << "Password:"                          << QRect(8, 32, 49, 17)    << black     << white << false;
    row("Label8")   << "Frame2" << "QLabel"      << "Other Nick:"                        << QRect(8, 72, 57, 17)    << black     << white << false;
    row("Text2")    << "Frame2" << "QLineEdit"   << "Brindle"                            << QRect(72, 72, 177, 19)  << white     << black << true;
    row("Check1")   << "Frame2" << "QCheckBox"   << "Send Me E-Mail"                     << QRect(8, 112, 105, 17)  << black     << white << true;
    row("Command1") << w        << "QPushButton" << "OK"                                 << QRect(248, 256, 73, 33) << lightGrey << black << true;
    row("Command2") << w        << "QPushButton" << "Exit"                               << QRect(344, 256, 73, 33) << lightGrey << black << true;
    row("Command3") << w        << "QPushButton" << "Help"                               << QRect(432, 256, 73, 33) << lightGrey << black << true;
    row("Label9")   << w        << "QLabel"      << "Status:"                            << QRect(248, 200, 33, 17) << black     << white << false;
    row("Label10")  << w        << "QLabel"      << "???"                                << QRect(288, 200, 225, 17) << black    << white << false;
    row("Label11")  << w        << "QLabel"      << "Tryings left:"                      << QRect(248, 224, 57, 17) << black     << white << false;
    row("Label12")  << w        << "QLabel"      << "3"                                  << QRect(312, 224, 17, 17) << black     << white << false;
    // clang-format on
}

void LookTest::controlsAreAsDesigned()
{
    checkControl(control(QString::fromLatin1(QTest::currentDataTag())));
}

void LookTest::windowsAreAsDesigned()
{
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(KEYWARDEN_VERSION));
    QCOMPARE(access().windowTitle(), QStringLiteral("Zephon_Rake: Personal Info - Keywarden"));
    QCOMPARE(access().size(), QSize(527, 303));
    QCOMPARE(coloursOf(access()), std::make_pair(black, white));
    QCOMPARE(at(pictureOf(access()), 2, 300), black);
    QCOMPARE(access().findChildren<QWidget*>().size(), 21);

    QList<QSize> iconSizes;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        iconSizes << QSize(size, size);
    // The large sizes come once the window has been painted.
    QTRY_COMPARE(access().windowIcon().availableSizes(), iconSizes);
    h_->writeNotes("notes\r\n");
    h_->typePassword(password);
    QList<QSize> infoIconSizes;
    QVERIFY(
        h_->pressOk([&] { infoIconSizes = h_->form2().host()->windowIcon().availableSizes(); }));
    QCOMPARE(infoIconSizes, iconSizes);
}

// The information window's controls, as the access window's above.
void LookTest::informationControlsAreAsDesigned_data()
{
    addControlColumns();

    const QString w = QStringLiteral("Form2");
    auto row = [](const char* name) -> QTestData& { return QTest::newRow(name); };
    // clang-format off
    row("Label1")   << w << "QLabel"         << "Zephon_Rake: Authorized" << QRect(72, 8, 153, 17)   << black     << white << false;
    row("Text1")    << w << "QPlainTextEdit" << "notes\r\n"              << QRect(8, 56, 289, 241)  << black     << white << true;
    row("Command1") << w << "QPushButton"    << "Close"                   << QRect(96, 312, 89, 33)  << lightGrey << black << true;
    // clang-format on
}

void LookTest::informationControlsAreAsDesigned()
{
    h_->writeNotes("notes\r\n");
    h_->typePassword(password);
    bool shown = false;
    QVERIFY(h_->pressOk([&] {
        shown = true;
        checkControl(findControl<QWidget>(*h_->form2().host(),
                                          QString::fromLatin1(QTest::currentDataTag())));
    }));
    QVERIFY(shown);
}

void LookTest::informationWindowIsAsDesigned()
{
    h_->writeNotes("notes\r\n");
    h_->typePassword(password);
    bool shown = false;
    QVERIFY(h_->pressOk([&] {
        QWidget& info = *h_->form2().host();
        QCOMPARE(info.size(), QSize(303, 365));
        QCOMPARE(coloursOf(info), std::make_pair(black, white));
        QCOMPARE(info.grab().toImage().pixelColor(2, 362), black);
        QStringList controls;
        for (QWidget* c : info.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            controls << c->objectName();
        QCOMPARE(controls, QStringList({"Label1", "Text1", "Command1"}));

        // The notes box has the focus, and Tab runs between it and Close both ways.
        QWidget* notes = findControl<QWidget>(info, QStringLiteral("Text1"));
        QWidget* close = findControl<QWidget>(info, QStringLiteral("Command1"));
        QCOMPARE(info.focusWidget(), notes);
        for (QWidget* next : {close, notes}) {
            QTest::keyClick(info.focusWidget(), Qt::Key_Tab);
            QCOMPARE(info.focusWidget(), next);
        }
        for (QWidget* next : {close, notes}) {
            QTest::keyClick(info.focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(info.focusWidget(), next);
        }
        shown = true;
    }));
    QVERIFY(shown);
}

// A line wider than the notes box wraps at its width; a text far taller than the box shows no
// scroll bar, and the caret still reaches its end.
void LookTest::notesBoxWrapsAndShowsNoScrollBar()
{
    QByteArray notes;
    for (int word = 0; word < 80; ++word)
        notes += "word" + QByteArray::number(word) + ' ';
    notes += "\r\n";
    for (int line = 0; line < 400; ++line)
        notes += "line " + QByteArray::number(line) + "\r\n";
    notes += "the end";
    h_->writeNotes(notes);
    h_->typePassword(password);
    bool shown = false;
    QVERIFY(h_->pressOk([&] {
        QWidget& info = *h_->form2().host();
        QVERIFY(QTest::qWaitForWindowExposed(&info));
        auto* box = findControl<QPlainTextEdit>(info, QStringLiteral("Text1"));
        QVERIFY(box);
        box->grab(); // lays out the lines on view

        const QTextLayout* wide = box->document()->firstBlock().layout();
        QVERIFY(wide);
        QVERIFY2(wide->lineCount() > 1, qPrintable(QString::number(wide->lineCount())));
        for (int i = 0; i < wide->lineCount(); ++i)
            QVERIFY(wide->lineAt(i).naturalTextWidth() <= box->viewport()->width());

        QVERIFY(!box->verticalScrollBar()->isVisible());
        QVERIFY(!box->horizontalScrollBar()->isVisible());
        QCOMPARE(box->cursorForPosition(QPoint(0, 0)).blockNumber(), 0);

        QTest::keyClick(box, Qt::Key_End, Qt::ControlModifier);
        QVERIFY(box->textCursor().atEnd());
        QCOMPARE(box->textCursor().block().text(), QStringLiteral("the end"));
        QVERIFY(box->cursorForPosition(QPoint(0, 0)).blockNumber() > 300); // scrolled to the end
        QVERIFY(box->viewport()->rect().contains(box->cursorRect()));
        QVERIFY(!box->verticalScrollBar()->isVisible());
        shown = true;
    }));
    QVERIFY(shown);
}

// Every text that a label, frame, check box or button shows must fit its box to the last
// character at 96 dpi, in the face that the font resolves to.
void LookTest::fixedTextsFitTheirBoxes_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("points");

    const QString f1 = QStringLiteral("Form1");
    for (const char* name :
         {"Label1", "Label2", "Label3", "Label4", "Label5", "Label7", "Label8", "Label9", "Label11",
          "Frame2", "Check1", "Command1", "Command2", "Command3"})
        QTest::newRow(name) << f1 << name << QString() << 8.25;
    QTest::newRow("Label6") << f1 << "Label6" << QString() << 9.75;
    QTest::newRow("Label10 refused") << f1 << "Label10"
                                     << "Access Denied." << 8.25;
    QTest::newRow("Label10 accepted") << f1 << "Label10"
                                      << "Override Access" << 8.25;
    for (const char* tries : {"0", "1", "2", "3"})
        QTest::newRow(qPrintable(QStringLiteral("Label12 %1").arg(tries)))
            << f1 << "Label12" << tries << 8.25;
    QTest::newRow("Form2 Label1") << "Form2"
                                  << "Label1" << QString() << 8.25;
    QTest::newRow("Form2 Command1") << "Form2"
                                    << "Command1" << QString() << 8.25;
}

void LookTest::fixedTextsFitTheirBoxes()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, text);
    QFETCH(double, points);

    auto measure = [&](QWidget& host) {
        QWidget* c = findControl<QWidget>(host, control);
        QVERIFY(c);
        const QString shown = text.isEmpty() ? textOf(*c) : text;
        QVERIFY(!shown.isEmpty());
        // The face asked for is installed and drawn, at the size asked for: the designed size
        // where a stand-in is installed, and never larger.
        const QFontInfo resolved(c->font());
        QCOMPARE(resolved.family(), c->font().family());
        QCOMPARE(resolved.pixelSize(), c->font().pixelSize());
        const int designed = qRound(points * 96 / 72);
        if (!sansSerifStandIns().isEmpty()) {
            QVERIFY2(sansSerifStandIns().contains(resolved.family()),
                     qPrintable(resolved.family()));
            QCOMPARE(c->font().pixelSize(), designed);
        }
        QVERIFY(c->font().pixelSize() <= designed && c->font().pixelSize() >= 7);

        const QFontMetrics metrics(c->font());
        int room = c->width();
        if (qobject_cast<QGroupBox*>(c))
            room -= EtchedFrame::captionLeft + EtchedFrame::captionGap + 2;
        if (qobject_cast<QCheckBox*>(c))
            room -= c->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                    c->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
        if (qobject_cast<QPushButton*>(c))
            room -= 2 * c->style()->pixelMetric(QStyle::PM_ButtonMargin);
        QVERIFY2(metrics.horizontalAdvance(shown) <= room,
                 qPrintable(QStringLiteral("\"%1\" takes %2 px of %3 in %4 %5 px")
                                .arg(shown)
                                .arg(metrics.horizontalAdvance(shown))
                                .arg(room)
                                .arg(resolved.family())
                                .arg(resolved.pixelSize())));
        QVERIFY(metrics.height() <= c->height());

        // As drawn, in device pixels: in a box 60 pixels wider (a centred caption's widened on
        // both sides) the caption leaves ink only where its own box has room for it.
        auto* label = qobject_cast<QLabel*>(c);
        const QString before = label ? label->text() : QString();
        if (label)
            label->setText(shown);
        const QRect box = c->geometry();
        const bool centred = qobject_cast<QPushButton*>(c);
        const int more = 60, left = centred ? more / 2 : 0;
        c->setGeometry(box.adjusted(-left, 0, more - left, 0));
        const QImage wide = pictureOf(*c);
        c->setGeometry(box);
        if (label)
            label->setText(before);
        const int r = scale();
        std::pair<int, int> ink, allowed{0, box.width() * r};
        if (auto* frame = qobject_cast<EtchedFrame*>(c)) {
            ink = inkColumns(wide, black, 0, frame->topLineY() * r); // above the border line
            allowed = {EtchedFrame::captionLeft * r,
                       (box.width() - 2 - EtchedFrame::captionGap) * r};
        } else if (centred) {
            // Black text on the button's face, between its borders (3 pixels each side).
            QImage text(wide.size(), QImage::Format_RGB32);
            text.fill(white);
            for (int y = 3 * r; y < wide.height() - 3 * r; ++y)
                for (int x = 3 * r; x < wide.width() - 3 * r; ++x)
                    if (wide.pixelColor(x, y).lightness() < 100)
                        text.setPixelColor(x, y, black);
            ink = inkColumns(text, white, 0, text.height());
            allowed = {(left + 3) * r, (left + box.width() - 3) * r};
        } else {
            ink = inkColumns(wide, black, 0, wide.height());
        }
        QVERIFY2(ink.first < ink.second && allowed.first <= ink.first &&
                     ink.second <= allowed.second,
                 qPrintable(QStringLiteral("\"%1\" leaves ink in device columns %2 to %3, "
                                           "its box has room from %4 to %5")
                                .arg(shown)
                                .arg(ink.first)
                                .arg(ink.second)
                                .arg(allowed.first)
                                .arg(allowed.second)));
    };
    if (window == QStringLiteral("Form1")) {
        measure(access());
    } else {
        h_->writeNotes("notes\r\n");
        h_->typePassword(password);
        QVERIFY(h_->pressOk([&] { measure(*h_->form2().host()); }));
    }
}

// What a face without Cyrillic glyphs gives way to is checked in the fonts test, whose
// configuration has such a face.
void LookTest::headingHasCyrillicGlyphs()
{
    const QFontInfo heading(control(QStringLiteral("Label6"))->font());
    QVERIFY(QFontDatabase::writingSystems(heading.family()).contains(QFontDatabase::Cyrillic));
}

// Tab from the control before it in the chain brings the focus to each control that takes it,
// as a keyboard user brings it.
void LookTest::focusShowsOnEveryControl_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("control");

    QTest::newRow("password box") << "Form1"
                                  << "Command3"
                                  << "Text1";
    QTest::newRow("other nick") << "Form1"
                                << "Text1"
                                << "Text2";
    QTest::newRow("check box") << "Form1"
                               << "Text2"
                               << "Check1";
    QTest::newRow("OK") << "Form1"
                        << "Check1"
                        << "Command1";
    QTest::newRow("Exit") << "Form1"
                          << "Command1"
                          << "Command2";
    QTest::newRow("Help") << "Form1"
                          << "Command2"
                          << "Command3";
    QTest::newRow("notes box") << "Form2"
                               << "Command1"
                               << "Text1";
    QTest::newRow("Close") << "Form2"
                           << "Text1"
                           << "Command1";
}

void LookTest::focusShowsOnEveryControl()
{
    QFETCH(QString, window);
    QFETCH(QString, before);
    QFETCH(QString, control);

    // The caret stays on, so that its blinking changes no picture.
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    auto check = [&](QWidget& host) {
        QTRY_COMPARE(QApplication::activeWindow(), &host);
        QWidget* from = findControl<QWidget>(host, before);
        QWidget* c = findControl<QWidget>(host, control);
        QVERIFY(from && c);
        from->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), from);
        const QImage unfocused = pictureOf(*c);
        QTest::keyClick(from, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), c);
        // A text box selects its text when the focus comes by Tab; the focus must show without.
        if (auto* box = qobject_cast<QLineEdit*>(c))
            box->deselect();
        const QImage focused = pictureOf(*c);
        // The caret, where it stands over the text, blends with the glyphs' edges.
        QRect caret;
        if (auto* notes = qobject_cast<QPlainTextEdit*>(c)) {
            const QRect logical = notes->cursorRect().translated(notes->viewport()->pos());
            caret =
                QRect(logical.topLeft() * scale(), logical.size() * scale()).adjusted(-1, 0, 1, 0);
        }
        const QString fault = focusFault(unfocused, focused, scale(), caret);
        if (!fault.isEmpty()) {
            const QString stem =
                QStringLiteral("focus-%1-%2-%3x").arg(window, control).arg(scale());
            unfocused.save(stem + QStringLiteral("-without.png"));
            focused.save(stem + QStringLiteral("-with.png"));
        }
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Taking the focus away takes the mark with it.
        QTest::keyClick(c, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(pictureOf(*c), unfocused);
    };
    if (window == QStringLiteral("Form1")) {
        check(access());
    } else {
        h_->writeNotes("notes\r\n");
        h_->typePassword(password);
        bool shown = false;
        QVERIFY(h_->pressOk([&] {
            check(*h_->form2().host());
            shown = true;
        }));
        QVERIFY(shown);
    }
    QApplication::setCursorFlashTime(flashTime);
}

// The style's focus rectangle at each scale: dots of whole device pixels, one dot and one gap of
// the same width all along each of the four sides, starting at the corners, and nothing inside.
void LookTest::focusRectangleIsDotted_data()
{
    QTest::addColumn<int>("ratio");
    for (int ratio : {1, 2, 3})
        QTest::addRow("%dx", ratio) << ratio;
}

void LookTest::focusRectangleIsDotted()
{
    QFETCH(int, ratio);
    // Sides of an even number of dots past the first, so that each ends with a dot.
    const QRect box(0, 0, 41, 21);
    QImage picture(box.size() * ratio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::white);
    QStyleOptionFocusRect option;
    option.rect = box;
    option.palette.setColor(QPalette::WindowText, Qt::black);
    QPainter painter(&picture);
    QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter);
    painter.end();

    const int dot = ratio, right = picture.width() - dot, bottom = picture.height() - dot;
    const auto onSide = [dot](int along) { return along / dot % 2 == 0; };
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const bool across = y < dot || y >= bottom, down = x < dot || x >= right;
            const bool dotted = (across && onSide(x)) || (down && onSide(y));
            const bool drawn = picture.pixel(x, y) != qRgb(255, 255, 255);
            if (drawn != dotted)
                QFAIL(qPrintable(
                    QStringLiteral("device pixel %1,%2 is %3, where the rectangle's "
                                   "dots are one dot and one gap of %4 pixels")
                        .arg(x)
                        .arg(y)
                        .arg(drawn ? QStringLiteral("drawn") : QStringLiteral("not drawn"))
                        .arg(dot)));
        }
}

// The fonts are fitted to the captions that the design names for each label, its first one and
// those the program gives it later: every caption that the status and tries lines show through
// three refusals and an accepted entry is among them.
void LookTest::everyCaptionShownIsFitted()
{
    h_->writeNotes("notes\r\n");
    QStringList unfitted;
    const auto check = [&] {
        for (const char* name : {"Label10", "Label12"}) {
            const auto c = std::find_if(form1Design.controls.begin(), form1Design.controls.end(),
                                        [name](const ControlDesign& d) {
                                            return QLatin1String(d.name) == QLatin1String(name);
                                        });
            QVERIFY(c != form1Design.controls.end());
            const QString shown = h_->caption(name);
            const auto& later = c->options.laterCaptions;
            if (shown != QString::fromUtf8(c->text) &&
                std::none_of(later.begin(), later.end(),
                             [&](const char* text) { return shown == QString::fromUtf8(text); }))
                unfitted << QStringLiteral("%1 \"%2\"").arg(QLatin1String(name), shown);
        }
    };
    check();
    h_->typePassword(QStringLiteral("wrong"));
    QVERIFY(!h_->pressOk());
    check();
    h_->typePassword(password);
    QVERIFY(h_->pressOk(check));
    check();
    for (int refusal = 0; refusal < 2; ++refusal) {
        h_->typePassword(QStringLiteral("wrong"));
        QVERIFY(!h_->pressOk());
        check();
    }
    QVERIFY(h_->ended());
    unfitted.removeDuplicates();
    QVERIFY2(unfitted.isEmpty(),
             qPrintable(QStringLiteral("captions the fonts were not fitted to: ") +
                        unfitted.join(QStringLiteral(", "))));
}

// The check box's box is a whole square inside its control, at any font DPI: its white inside
// is as high as it is wide, with the box's border below it still inside the control.
void LookTest::checkBoxBoxIsWhole()
{
    auto* check = qobject_cast<QCheckBox*>(control(QStringLiteral("Check1")));
    QVERIFY(check);
    QStyleOptionButton option;
    option.initFrom(check);
    option.text = check->text();
    const QRect box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, check);
    QVERIFY2(check->rect().contains(box), qPrintable(QStringLiteral("the box %1,%2 %3x%4 lies "
                                                                    "outside the control")
                                                         .arg(box.x())
                                                         .arg(box.y())
                                                         .arg(box.width())
                                                         .arg(box.height())));
    QCOMPARE(box.width(), box.height());
    // The box's border is drawn in a shade of the black ground; its inside, white at the
    // bottom, is lighter at the top.
    const QImage drawn = pictureOf(*check);
    int x0 = drawn.width(), y0 = drawn.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < box.right() * scale(); ++x)
            if (drawn.pixelColor(x, y).lightness() > 128)
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x),
                y1 = std::max(y1, y);
    QVERIFY2(x1 >= 0, "the box shows no light inside");
    QCOMPARE(y1 - y0, x1 - x0);
    QVERIFY2(y1 < drawn.height() - 1, "the box's inside reaches the control's last row");
}

// The colour of an etched line's logical pixel: the shadow line along the box, ending a pixel
// short of its right and bottom ends, and the light line one pixel below and to the right of it,
// over it where they cross; the ground elsewhere.
QColor etchedColour(int x, int y, QSize size, int top)
{
    const int w = size.width(), h = size.height();
    const bool lightRow = (y == top + 1 || y == h - 1) && x >= 1;
    const bool lightColumn = (x == 1 || x == w - 1) && y >= top + 1;
    if (lightRow || lightColumn)
        return white;
    const bool darkRow = (y == top || y == h - 2) && x <= w - 2;
    const bool darkColumn = (x == 0 || x == w - 2) && y >= top && y <= h - 2;
    return darkRow || darkColumn ? QColor(128, 128, 128) : black;
}

// Every logical pixel of the frame's three outer rows and columns at each side is whole (all its
// device pixels alike) and of its etched colour; the caption's columns on the top line are left
// to the caption test.
QStringList etchedLineFaults(EtchedFrame& frame, int captionFrom, int captionTo)
{
    const QImage image = pictureOf(frame);
    const int w = frame.width(), h = frame.height(), top = frame.topLineY();
    QStringList faults;
    auto check = [&](int x, int y) {
        if (y <= top + 2 && x >= captionFrom && x < captionTo)
            return;
        const QColor want = etchedColour(x, y, frame.size(), top), got = at(image, x, y);
        if (got != want)
            faults << QStringLiteral("(%1, %2) is %3, not %4")
                          .arg(x)
                          .arg(y)
                          .arg(got.isValid() ? got.name() : QStringLiteral("uneven"))
                          .arg(want.name());
    };
    for (int y = top; y < h; ++y)
        for (int x : {0, 1, 2, w - 3, w - 2, w - 1})
            check(x, y);
    for (int x = 0; x < w; ++x)
        for (int y : {top, top + 1, top + 2, h - 3, h - 2, h - 1})
            check(x, y);
    return faults;
}

void LookTest::framesHaveOneEtchedLine()
{
    const QColor shadow(128, 128, 128);
    auto* frame1 = qobject_cast<EtchedFrame*>(control(QStringLiteral("Frame1")));
    auto* frame2 = qobject_cast<EtchedFrame*>(control(QStringLiteral("Frame2")));
    QVERIFY(frame1 && frame2);
    QVERIFY(frame1->title().isEmpty());

    // Without a caption the line runs unbroken along the top of the box.
    QCOMPARE(frame1->topLineY(), 0);
    QStringList faults = etchedLineFaults(*frame1, 0, 0);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 8).join(QStringLiteral("; "))));
    QCOMPARE(at(pictureOf(*frame1), 5, frame1->height() - 5), black);

    // The caption stands in the line, which passes through its middle and breaks for it.
    const QImage two = pictureOf(*frame2);
    const QFontMetrics metrics(frame2->font());
    const int line = frame2->topLineY();
    QVERIFY(line > 0 && line < metrics.height());
    const int captionEnd = EtchedFrame::captionLeft + metrics.horizontalAdvance(frame2->title());
    faults = etchedLineFaults(*frame2, EtchedFrame::captionLeft - EtchedFrame::captionGap,
                              captionEnd + EtchedFrame::captionGap);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 8).join(QStringLiteral("; "))));
    QCOMPARE(at(two, EtchedFrame::captionLeft - 2, line), shadow);
    QCOMPARE(at(two, EtchedFrame::captionLeft - 1, line), black);
    QCOMPARE(at(two, captionEnd, line), black);
    QCOMPARE(at(two, captionEnd + EtchedFrame::captionGap, line), shadow);
    for (int y = 0; y < line; ++y)
        QCOMPARE(at(two, 2, y), black);
    const int r = scale();
    int lit = 0;
    for (int x = EtchedFrame::captionLeft * r; x < captionEnd * r; ++x)
        for (int y = 0; y < metrics.height() * r; ++y)
            lit += two.pixelColor(x, y).lightness() > 160;
    QVERIFY(lit > 40 * r * r); // the caption's own pixels, light on the black ground
}

// At a scale of 1 the designed picture, at 2 the one drawn at twice its size, pixel for pixel.
void LookTest::pictureIsDrawnUnscaled()
{
    QImageReader reader(scale() == 1 ? QStringLiteral(":/keywarden/profile.jpg")
                                     : QStringLiteral(":/keywarden/profile@2x.jpg"));
    QImage picture = reader.read().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), QSize(140, 140) * scale());
    QImage shown = pictureOf(*control(QStringLiteral("Image1")));
    QCOMPARE(shown.size(), picture.size());
    picture.setDevicePixelRatio(1);
    shown.setDevicePixelRatio(1);
    QCOMPARE(shown, picture);
}

void LookTest::accessibleNamesComeFromTheCaptions_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QAccessible::Role>("role");

    QTest::newRow("password box") << "Form1"
                                  << "Text1"
                                  << "Password" << QAccessible::EditableText;
    QTest::newRow("other nick") << "Form1"
                                << "Text2"
                                << "Other Nick" << QAccessible::EditableText;
    QTest::newRow("check box") << "Form1"
                               << "Check1"
                               << "Send Me E-Mail" << QAccessible::CheckBox;
    QTest::newRow("OK") << "Form1"
                        << "Command1"
                        << "OK" << QAccessible::Button;
    QTest::newRow("Exit") << "Form1"
                          << "Command2"
                          << "Exit" << QAccessible::Button;
    QTest::newRow("Help") << "Form1"
                          << "Command3"
                          << "Help" << QAccessible::Button;
    QTest::newRow("notes box") << "Form2"
                               << "Text1"
                               << "Notes" << QAccessible::EditableText;
}

void LookTest::accessibleNamesComeFromTheCaptions()
{
    QFETCH(QString, window);
    QFETCH(QString, control);
    QFETCH(QString, name);
    QFETCH(QAccessible::Role, role);

    auto check = [&](QWidget& host) {
        QWidget* c = findControl<QWidget>(host, control);
        QVERIFY(c);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
        QVERIFY(a);
        QCOMPARE(a->text(QAccessible::Name), name);
        QCOMPARE(a->role(), role);
        const QString description = a->text(QAccessible::Description);
        QVERIFY(!description.isEmpty() && description != name);
    };
    if (window == QStringLiteral("Form1")) {
        check(access());
    } else {
        h_->writeNotes("notes\r\n");
        h_->typePassword(password);
        QVERIFY(h_->pressOk([&] { check(*h_->form2().host()); }));
    }
}

void LookTest::tabRunsTheChainBothWays()
{
    const QStringList chain{"Text1", "Text2", "Check1", "Command1", "Command2", "Command3"};
    QCOMPARE(QApplication::focusWidget(), control(QStringLiteral("Text1")));
    for (int step = 1; step <= chain.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), chain[step % chain.size()]);
    }
    for (int step = 1; step <= chain.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(),
                 chain[(chain.size() - step) % chain.size()]);
    }
    QCOMPARE(h_->caption("Label10"), QStringLiteral("???"));
}

void LookTest::enterEscapeAndHelpChangeNothing_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key"); // 0: a click instead

    QTest::newRow("Enter in the password box") << "Text1" << int(Qt::Key_Return);
    QTest::newRow("keypad Enter in the password box") << "Text1" << int(Qt::Key_Enter);
    QTest::newRow("Esc in the password box") << "Text1" << int(Qt::Key_Escape);
    QTest::newRow("Esc on Help") << "Command3" << int(Qt::Key_Escape);
    QTest::newRow("Enter on the check box") << "Check1" << int(Qt::Key_Return);
    QTest::newRow("space on Help") << "Command3" << int(Qt::Key_Space);
    QTest::newRow("click on Help") << "Command3" << 0;
}

void LookTest::enterEscapeAndHelpChangeNothing()
{
    QFETCH(QString, focus);
    QFETCH(int, key);

    h_->typePassword(QStringLiteral("wrong"));
    QWidget* target = control(focus);
    target->setFocus();
    if (key)
        QTest::keyClick(target, Qt::Key(key));
    else
        QTest::mouseClick(target, Qt::LeftButton);
    QVERIFY(!h_->ended());
    QVERIFY(access().isVisible());
    QCOMPARE(h_->caption("Label10"), QStringLiteral("???"));
    QCOMPARE(h_->caption("Label12"), QStringLiteral("3"));
    QVERIFY(!h_->form2().isLoaded());
    QCOMPARE(qobject_cast<QLineEdit*>(control(QStringLiteral("Text1")))->text(),
             QStringLiteral("wrong"));
    QVERIFY(!qobject_cast<QCheckBox*>(control(QStringLiteral("Check1")))->isChecked());
}

void LookTest::passwordBoxMasksAndHoldsTwenty()
{
    auto* box = qobject_cast<QLineEdit*>(control(QStringLiteral("Text1")));
    QCOMPARE(box->echoMode(), QLineEdit::Password);
    QTest::keyClicks(box, QStringLiteral("abcdefghijklmnopqrstu"));
    QCOMPARE(box->text(), QStringLiteral("abcdefghijklmnopqrst"));
    QVERIFY(!box->displayText().contains(QLatin1Char('a')));
    QCOMPARE(box->displayText().size(), 20);

    box->clear();
    QApplication::clipboard()->setText(QStringLiteral("0123456789ABCDEFGHIJKLMN"));
    box->paste();
    QCOMPARE(box->text(), QStringLiteral("0123456789ABCDEFGHIJ"));
}

void LookTest::otherNickIsReadOnlyButCopyable()
{
    auto* nick = qobject_cast<QLineEdit*>(control(QStringLiteral("Text2")));
    QVERIFY(nick->isReadOnly());
    QTest::keyClick(&access(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), nick);
    QTest::keyClicks(nick, QStringLiteral("x"));
    QTest::keyClick(nick, Qt::Key_Backspace);
    QTest::keyClick(nick, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(nick->selectedText(), QStringLiteral("Brindle"));
    QTest::keyClick(nick, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Brindle"));
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(nick, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(nick, Qt::Key_Delete);
    QCOMPARE(nick->text(), QStringLiteral("Brindle"));
}

void LookTest::resizingMovesNothing()
{
    QMap<QString, QRect> before;
    for (QWidget* c : access().findChildren<QWidget*>())
        before.insert(c->objectName(), c->geometry());
    for (QSize size : {QSize(900, 600), QSize(300, 200), QSize(527, 303)}) {
        access().resize(size);
        QCOMPARE(access().size(), size);
        for (QWidget* c : access().findChildren<QWidget*>())
            QCOMPARE(c->geometry(), before.value(c->objectName()));
        if (size.width() > 527) {
            const QImage ground = pictureOf(access());
            QCOMPARE(at(ground, 700, 100), black);
            QCOMPARE(at(ground, 200, 500), black);
            QCOMPARE(at(ground, 890, 590), black);
        }
    }
}

QTEST_MAIN(LookTest)
#include "test_look.moc"
