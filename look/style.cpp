// SPDX-License-Identifier: MIT
#include "look/style.h"

#include "base/error.h"
#include "look/device_pixels.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

namespace keywarden {
namespace {

QStyle* fusion()
{
    QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!style)
        throw Error(QStringLiteral("The Fusion widget style of Qt is missing"));
    return style;
}

// Fusion and Qt's common style scale these by the DPI of the option's font, or by the screen's
// font DPI without an option; none of them reads more of the option than its common part.
bool scaledByFontDpi(QStyle::PixelMetric metric)
{
    switch (metric) {
    case QStyle::PM_IndicatorWidth:
    case QStyle::PM_IndicatorHeight:
    case QStyle::PM_ExclusiveIndicatorWidth:
    case QStyle::PM_ExclusiveIndicatorHeight:
    case QStyle::PM_CheckBoxLabelSpacing:
    case QStyle::PM_RadioButtonLabelSpacing:
    case QStyle::PM_ButtonMargin:
    case QStyle::PM_DefaultFrameWidth:
    case QStyle::PM_FocusFrameHMargin:
    case QStyle::PM_FocusFrameVMargin:
    case QStyle::PM_TextCursorWidth:
    case QStyle::PM_ScrollBarExtent:
        return true;
    default:
        return false;
    }
}

// A paint device of 96 dpi, for font metrics that tell the style that DPI.
const QPaintDevice* at96Dpi()
{
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(3780); // 96.01 dpi, which paint devices round to 96
        image.setDotsPerMeterY(3780);
        return image;
    }();
    return &device;
}

// The colour a control draws its text in, by the palette role of its kind.
QColor textColourOf(const QStyleOption& option, const QWidget* widget)
{
    QPalette::ColorRole role = QPalette::WindowText;
    if (qobject_cast<const QPushButton*>(widget))
        role = QPalette::ButtonText;
    else if (qobject_cast<const QLineEdit*>(widget) ||
             qobject_cast<const QAbstractScrollArea*>(widget))
        role = QPalette::Text;
    return option.palette.color(role);
}

// A dotted rectangle along the inside of `box`, of whole device pixels: dots as wide as the
// scale rounded down, a dot's width apart, so that every other dot shows the ground between.
void drawDottedRectangle(QPainter& painter, const QRect& box, const QColor& colour)
{
    const DevicePixels device{painter.device() ? painter.device()->devicePixelRatio() : 1.0};
    const int dot = device.line();
    const int left = device.nearest(box.x()), top = device.nearest(box.y());
    const int right = device.nearest(box.x() + box.width()) - dot;
    const int bottom = device.nearest(box.y() + box.height()) - dot;
    if (right < left || bottom < top)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    auto fill = [&](int x, int y) { device.fill(painter, x, y, x + dot, y + dot, colour); };
    for (int x = left; x <= right; x += 2 * dot) {
        fill(x, top);
        fill(x, bottom);
    }
    for (int y = top; y <= bottom; y += 2 * dot) {
        fill(left, y);
        fill(right, y);
    }
    painter.restore();
}

// Fusion's drawing of an element as if the control had no focus: its own focus outlines are
// left out, the dotted rectangle shows the focus instead.
template <typename Option>
bool drawWithoutFocus(const QStyle* base, QStyle::PrimitiveElement element,
                      const QStyleOption* option, QPainter* painter, const QWidget* widget)
{
    const auto* typed = qstyleoption_cast<const Option*>(option);
    if (!typed)
        return false;
    Option unfocused = *typed;
    unfocused.state &= ~QStyle::State_HasFocus;
    base->drawPrimitive(element, &unfocused, painter, widget);
    return true;
}

} // namespace

DesignStyle::DesignStyle()
    : QProxyStyle(fusion())
{
}

int DesignStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                             const QWidget* widget) const
{
    if (!scaledByFontDpi(metric))
        return QProxyStyle::pixelMetric(metric, option, widget);
    QStyleOption at96;
    if (option)
        at96 = *option; // the common part only, which is all these metrics read
    at96.fontMetrics = QFontMetrics(widget ? widget->font() : QApplication::font(), at96Dpi());
    return baseStyle()->pixelMetric(metric, &at96, widget);
}

void DesignStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const
{
    switch (element) {
    case PE_FrameFocusRect:
        // Asked for only while the control has the focus, however it came.
        drawDottedRectangle(*painter, option->rect, textColourOf(*option, widget));
        return;
    case PE_FrameLineEdit:
        if (drawWithoutFocus<QStyleOptionFrame>(baseStyle(), element, option, painter, widget)) {
            if (option->state & State_HasFocus) // inside the box's one-pixel border
                drawDottedRectangle(*painter, option->rect.adjusted(1, 1, -1, -1),
                                    textColourOf(*option, widget));
            return;
        }
        break;
    case PE_IndicatorCheckBox:
    case PE_PanelButtonCommand:
        if (drawWithoutFocus<QStyleOptionButton>(baseStyle(), element, option, painter, widget))
            return;
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void DesignStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    // Fusion shows a push button's focus only by the colour of its outline.
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !button || !(button->state & State_HasFocus)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    QStyleOptionButton unfocused = *button;
    unfocused.state &= ~State_HasFocus;
    baseStyle()->drawControl(element, &unfocused, painter, widget);
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(*button);
    focus.rect = subElementRect(SE_PushButtonFocusRect, button, widget);
    drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
}

} // namespace keywarden
