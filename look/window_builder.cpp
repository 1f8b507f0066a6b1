// SPDX-License-Identifier: MIT
#include "look/window_builder.h"

#include "base/error.h"
#include "controls/accessibility.h"
#include "controls/character_limit.h"
#include "controls/compose_keys.h"
#include "controls/notes_text.h"
#include "controls/password_box.h"
#include "look/fonts.h"
#include "look/frame.h"
#include "look/picture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>

#include <algorithm>
#include <map>
#include <optional>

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
    return {c.ground == standardColour ? standard.ground : c.ground,
            c.foreground == standardColour ? standard.foreground : c.foreground};
}

// Sets the design's colours over the standard palette, on the roles that the control's kind
// draws its ground and text with. Labels, frames, the check box, the image and the window itself
// are opaque; text boxes and push buttons draw their own ground inside their borders.
void paint(QWidget& widget, std::optional<ControlKind> kind, Colours colours)
{
    QPalette palette = standardPalette();
    const QColor ground = systemColour(colours.ground);
    const QColor text = systemColour(colours.foreground);
    bool opaque = true;
    if (kind == ControlKind::TextBox || kind == ControlKind::NotesBox) {
        palette.setColor(QPalette::Base, ground);
        palette.setColor(QPalette::Text, text);
        opaque = false;
    } else if (kind == ControlKind::PushButton) {
        palette.setColor(QPalette::Button, ground);
        palette.setColor(QPalette::ButtonText, text);
        opaque = false;
    } else {
        // A check box keeps the standard white box with a black mark beside its caption, so
        // that the box shows on a black ground.
        palette.setColor(QPalette::Window, ground);
        palette.setColor(QPalette::WindowText, text);
        if (kind == ControlKind::CheckBox)
            palette.setColor(QPalette::Button, ground); // a button's ground role
    }
    widget.setPalette(palette);
    widget.setAutoFillBackground(opaque);
}

QWidget* makeControl(const ControlDesign& c, QWidget* parent)
{
    const QString text = QString::fromUtf8(c.text ? c.text : "");
    switch (c.kind) {
    case ControlKind::Label: {
        auto* label = new QLabel(parent);
        // Before its caption is set, which makes the toolkit describe it once and for good.
        if (c.options.announced)
            markAnnounced(*label);
        label->setText(text);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(false);
        label->setMargin(0);
        label->setIndent(0);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        return label;
    }
    case ControlKind::TextBox: {
        // Through this QLineEdit pointer, only what PasswordBox does not hide (password_box.h).
        QLineEdit* box = c.options.masked ? new PasswordBox(parent) : new QLineEdit(parent);
        if (c.options.maxLength > 0)
            limitCharacters(*box, c.options.maxLength);
        if (c.options.masked)
            new ComposeKeys(*box);
        // Read-only before the text comes, as the box describes itself to assistive technology
        // from its first event on.
        box->setReadOnly(c.options.readOnly);
        box->setText(text);
        return box;
    }
    case ControlKind::NotesBox: {
        auto* box = new NotesBox(parent);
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
        return new EtchedFrame(text, parent);
    case ControlKind::CheckBox:
        return new QCheckBox(text, parent);
    case ControlKind::Image: {
        const QString purpose = QStringLiteral("the picture of %1").arg(QLatin1String(c.name));
        QLabel* image = nullptr;
        if (c.options.picture && c.options.pictureAt2x)
            image = new PictureLabel(QLatin1String(c.options.picture),
                                     QLatin1String(c.options.pictureAt2x), purpose, parent);
        else
            image = new QLabel(parent);
        image->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        image->setScaledContents(false);
        image->setTextInteractionFlags(Qt::NoTextInteraction);
        if (c.options.picture && !c.options.pictureAt2x)
            image->setPixmap(decodedPicture(QLatin1String(c.options.picture), purpose));
        return image;
    }
    }
    Q_UNREACHABLE();
}

// The labels that are the caption of another control or are announced along with one, once all
// the controls are built.
void relateLabels(const WindowDesign& design, const std::map<std::string, QWidget*>& built)
{
    auto labelNamed = [&](const char* name, const ControlDesign& by) {
        auto found = built.find(name);
        auto* label = found == built.end() ? nullptr : qobject_cast<QLabel*>(found->second);
        if (!label)
            throw Error(
                QStringLiteral("%1 of %2 is related to %3, which is no label of it")
                    .arg(QLatin1String(by.name), QLatin1String(design.name), QLatin1String(name)));
        return label;
    };
    for (const ControlDesign& c : design.controls) {
        if (c.options.labelFor)
            labelNamed(c.name, c)->setBuddy(labelNamed(c.options.labelFor, c));
        if (c.options.announcedAlong)
            announceAlong(*labelNamed(c.name, c), *labelNamed(c.options.announcedAlong, c));
    }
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
    window->setFont(designedFont(design.font));
    paint(*window, std::nullopt, {design.ground, design.foreground});
    // A control lays out its text as it is made, in the application's font, and again when it
    // takes the window's. With the window's font as the application's while the controls are
    // made, the first layout is the one kept (and fontconfig is asked for one face fewer).
    const QFont applicationFont = QApplication::font();
    QApplication::setFont(window->font());
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(applicationFont); });

    std::map<std::string, QWidget*> frames;
    std::map<std::string, QWidget*> built;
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
        control->setGeometry(pixels(c.left), pixels(c.top), pixels(c.width), pixels(c.height));
        if (c.options.font)
            control->setFont(designedFont(*c.options.font));
        paint(*control, c.kind, coloursOf(c));
        if (c.options.accessibleName)
            control->setAccessibleName(QString::fromUtf8(c.options.accessibleName));
        if (c.options.accessibleDescription)
            control->setAccessibleDescription(QString::fromUtf8(c.options.accessibleDescription));
        if (c.kind == ControlKind::Frame)
            frames.emplace(c.name, control);
        built.emplace(c.name, control);
        if (takesFocus(c.kind) && c.tab != noTabStop)
            tabStops.emplace_back(c.tab, control);
        else
            control->setFocusPolicy(Qt::NoFocus);
    }

    relateLabels(design, built);

    std::sort(tabStops.begin(), tabStops.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i + 1 < tabStops.size(); ++i)
        QWidget::setTabOrder(tabStops[i].second, tabStops[i + 1].second);
    // The first control in the tab order has the focus when the window is first shown.
    if (!tabStops.empty())
        tabStops.front().second->setFocus();
    return window;
}

} // namespace keywarden
