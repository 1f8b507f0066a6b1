// SPDX-License-Identifier: MIT
#pragma once

#include <QProxyStyle>

namespace keywarden {

// Qt's Fusion style, with the focus shown and the boxes sized as the designs need them.
//
// The focus shows as classic desktop themes show it: a dotted rectangle in the control's own
// text colour, which stands out from the control's ground by design, around the caption of a
// check box and inside the border of a push button or text box. Fusion outlines the focused
// control in the highlight colour instead, which cannot be told from a black ground.
//
// The metrics that the fixed boxes depend on (the check box's box, the spacing after it, the
// margins of buttons and frames) are Fusion's at 96 dpi. They grow with the windows' scale, as
// every logical pixel does, and not with a font DPI of their own, which Fusion would follow and
// which makes the check box's box taller than its control at 144 dpi.
class DesignStyle : public QProxyStyle {
    Q_OBJECT

public:
    DesignStyle(); // throws an Error when Fusion is not there

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

} // namespace keywarden
