/*
 * Turns a WindowDesign into a tree of Qt widgets that is built but not yet shown. buildWindow
 * makes the top-level widget, then takes the controls in the order the design lists them:
 * makeControl creates each by its kind, and geometry, font, colours and focus are applied
 * afterwards. A frame has to be listed before the controls inside it, since they are created as
 * its children. The tab order is linked last, when the whole set is known. An Error thrown on the
 * way destroys the half-built tree, because every control already has a parent under the window.
 */
#include "window_builder.h"

#include "error.h"
#include "notes_text.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <map>

namespace keywarden {
namespace {

struct Colours {
    SystemColour ground, foreground;
};

// A text box or push button without colours of its own has its kind's standard colours.
Colours coloursOf(const ControlDesign& c)
{
    Colours standard{ButtonText, HighlightText};
    if (c.kind == ControlKind::TextBox)
        standard = {WindowGround, WindowText};
    if (c.kind == ControlKind::PushButton)
        standard = {ButtonFace, ButtonText};
    // Each colour falls back on its own: a text box that sets only its ground still gets
    // WindowText as its foreground.
    return {c.ground == standardColour ? standard.ground : c.ground,
            c.foreground == standardColour ? standard.foreground : c.foreground};
}

// Starts from the widget's current palette, so roles not set here, such as the selection colours,
// stay as they were.
void paint(QWidget& widget, Colours colours)
{
    QPalette palette = widget.palette();
    const QColor ground = systemColour(colours.ground);
    const QColor text = systemColour(colours.foreground);
    // Widget kinds draw with different roles (a line edit fills with Base, a button with Button),
    // so one colour goes to all three; the same holds for the text roles below.
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        palette.setColor(role, ground);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, text);
    widget.setPalette(palette);
    // Without this, a child such as a label would let its parent's background show through.
    widget.setAutoFillBackground(true);
}

QFont fontOf(const FontDesign& design)
{
    QFont font(QLatin1String(design.face));
    font.setPointSizeF(design.points);
    // The weight is passed on unscaled, so designs must give it on Qt's own scale, where 400 is
    // normal and 700 bold.
    font.setWeight(QFont::Weight(design.weight));
    return font;
}

QWidget* makeControl(const ControlDesign& c, QWidget* parent)
{
    const QString text = QString::fromUtf8(c.text ? c.text : "");
    switch (c.kind) {
    case ControlKind::Label: {
        auto* label = new QLabel(text, parent);
        // The default format guesses, and would render a caption that looks like HTML as rich
        // text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(false);
        return label;
    }
    case ControlKind::TextBox: {
        auto* box = new QLineEdit(text, parent);
        // Zero leaves QLineEdit's own limit in place. A positive limit also cuts the text already
        // given to the constructor.
        if (c.options.maxLength > 0)
            box->setMaxLength(c.options.maxLength);
        box->setEchoMode(c.options.masked ? QLineEdit::Password : QLineEdit::Normal);
        box->setReadOnly(c.options.readOnly);
        return box;
    }
    case ControlKind::NotesBox: {
        auto* box = new QPlainTextEdit(parent);
        // Tab moves on to the next control instead of being typed into the notes.
        box->setTabChangesFocus(true);
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setNotesText(*box, text);
        return box;
    }
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, parent);
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    }
    case ControlKind::Frame:
        return new QGroupBox(text, parent);
    case ControlKind::CheckBox:
        return new QCheckBox(text, parent);
    case ControlKind::Image: {
        auto* image = new QLabel(parent);
        image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (!c.options.picture)
            return image;
        const QPixmap picture(QLatin1String(c.options.picture));
        // QPixmap reports a failed load only by being null, so it must be asked. The label already
        // belongs to its parent and is not leaked by the throw.
        if (picture.isNull())
            throw Error(QStringLiteral("The picture %1 of %2 cannot be decoded")
                            .arg(QLatin1String(c.options.picture), QLatin1String(c.name)));
        image->setPixmap(picture);
        return image;
    }
    }
    // Each case above returns. A new ControlKind needs its own case, as reaching this point is
    // undefined behaviour.
    Q_UNREACHABLE();
}

bool takesFocus(ControlKind kind)
{
    return kind != ControlKind::Label && kind != ControlKind::Frame && kind != ControlKind::Image;
}

} // namespace

std::unique_ptr<QWidget> buildWindow(const WindowDesign& design)
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
    window->setObjectName(QLatin1String(design.name));
    window->setWindowTitle(QString::fromUtf8(design.title));
    window->resize(pixels(design.width), pixels(design.height));
    // Set on the window so that controls without a font of their own inherit it.
    window->setFont(fontOf(design.font));
    paint(*window, {design.ground, design.foreground});

    std::map<std::string, QWidget*> frames;
    std::vector<std::pair<int, QWidget*>> tabStops;
    for (const ControlDesign& c : design.controls) {
        QWidget* parent = window.get();
        if (c.container != onWindow) {
            auto frame = frames.find(c.container);
            if (frame == frames.end())
                throw Error(QStringLiteral("%1 of %2 lies in %3, which comes later or is no frame")
                                .arg(QLatin1String(c.name), QLatin1String(design.name),
                                     QLatin1String(c.container)));
            parent = frame->second;
        }
        QWidget* control = makeControl(c, parent);
        control->setObjectName(QLatin1String(c.name));
        // The position counts from the parent's corner, so for a control inside a frame it is
        // relative to that frame, not to the window.
        control->setGeometry(pixels(c.left), pixels(c.top), pixels(c.width), pixels(c.height));
        if (c.options.font)
            control->setFont(fontOf(*c.options.font));
        paint(*control, coloursOf(c));
        // Entered only after creation, so a frame cannot be its own container; of two frames with
        // the same name, the first one counts.
        if (c.kind == ControlKind::Frame)
            frames.emplace(c.name, control);
        if (takesFocus(c.kind) && c.tab != noTabStop)
            tabStops.emplace_back(c.tab, control);
        else
            control->setFocusPolicy(Qt::NoFocus);
    }

    // Tab numbers need not follow the order of the design: controls listed with tabs 2, 0, 1 are
    // linked as 0, 1, 2. Equal numbers end up in no guaranteed order.
    std::sort(tabStops.begin(), tabStops.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Links neighbours pairwise. Written as i + 1 < size because size - 1 would wrap round for an
    // empty list.
    for (std::size_t i = 0; i + 1 < tabStops.size(); ++i)
        QWidget::setTabOrder(tabStops[i].second, tabStops[i + 1].second);
    // The first control in the tab order has the focus when the window is first shown.
    if (!tabStops.empty())
        tabStops.front().second->setFocus();
    return window;
}

} // namespace keywarden
