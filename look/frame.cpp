// SPDX-License-Identifier: MIT
#include "look/frame.h"

#include <QPainter>

#include <cmath>

namespace keywarden {
namespace {

// Fills the screen pixels from device column x0 to x1 and row y0 to y1 (ends excluded). Where
// the painter scales by `ratio`, the rectangle is given back in logical units, which the painter
// maps onto exactly these pixels again.
void fillDevicePixels(QPainter& painter, qreal ratio, int x0, int y0, int x1, int y1,
                      const QColor& colour)
{
    painter.fillRect(QRectF(x0 / ratio, y0 / ratio, (x1 - x0) / ratio, (y1 - y0) / ratio), colour);
}

} // namespace

int EtchedFrame::topLineY() const
{
    return title().isEmpty() ? 0 : fontMetrics().height() / 2;
}

void EtchedFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // An etched line is a shadow line with a light line one pixel below and to the right of it.
    // Each is drawn as whole pixels of the screen, as wide as the scale rounded down (a pen of
    // one logical pixel comes out a device pixel thinner at the top and left at a scale of 2),
    // so the lines stay even and the light one runs to the ends at every scale.
    const qreal ratio = devicePixelRatioF();
    const int line = std::max(1, int(std::floor(ratio + 1e-6)));
    const int right = int(std::floor(width() * ratio + 1e-6));
    const int bottom = int(std::floor(height() * ratio + 1e-6));
    const int top = int(std::lround(topLineY() * ratio));
    const QColor dark = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
    for (const auto& [offset, colour] : {std::pair{0, dark}, std::pair{line, light}}) {
        const int x0 = offset, y0 = top + offset;
        const int x1 = right - 2 * line + offset, y1 = bottom - 2 * line + offset;
        fillDevicePixels(painter, ratio, x0, y0, x1 + line, y0 + line, colour); // top
        fillDevicePixels(painter, ratio, x0, y1, x1 + line, y1 + line, colour); // bottom
        fillDevicePixels(painter, ratio, x0, y0, x0 + line, y1 + line, colour); // left
        fillDevicePixels(painter, ratio, x1, y0, x1 + line, y1 + line, colour); // right
    }

    if (title().isEmpty())
        return;
    const QFontMetrics metrics = fontMetrics();
    const QRect caption(captionLeft, 0, metrics.horizontalAdvance(title()), metrics.height());
    painter.fillRect(caption.adjusted(-captionGap, 0, captionGap, 0),
                     palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(caption, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title());
}

} // namespace keywarden
