// SPDX-License-Identifier: MIT
#include "look/frame.h"

#include "look/device_pixels.h"

#include <QPainter>

namespace keywarden {

int EtchedFrame::topLineY() const
{
    return title().isEmpty() ? 0 : fontMetrics().height() / 2;
}

void EtchedFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // An etched line is a shadow line with a light line one pixel below and to the right of it,
    // each of whole device pixels, so that the light one runs to the ends at every scale.
    const DevicePixels device{devicePixelRatioF()};
    const int line = device.line();
    const int right = device.within(width());
    const int bottom = device.within(height());
    const int top = device.nearest(topLineY());
    const QColor dark = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
    for (const auto& [offset, colour] : {std::pair{0, dark}, std::pair{line, light}}) {
        const int x0 = offset, y0 = top + offset;
        const int x1 = right - 2 * line + offset, y1 = bottom - 2 * line + offset;
        device.fill(painter, x0, y0, x1 + line, y0 + line, colour); // top
        device.fill(painter, x0, y1, x1 + line, y1 + line, colour); // bottom
        device.fill(painter, x0, y0, x0 + line, y1 + line, colour); // left
        device.fill(painter, x1, y0, x1 + line, y1 + line, colour); // right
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
