// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QPainter>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace keywarden {

// Drawing in whole pixels of the screen, where the painter scales logical pixels by `ratio`: a
// line stays even and ends where it should at every scale, as a pen of one logical pixel does
// not (at a scale of 2 it comes out a device pixel thinner at the top and left).
struct DevicePixels {
    qreal ratio;

    // The width of a line of one logical pixel: the scale rounded down, and at least one.
    int line() const { return std::max(1, int(std::floor(ratio + 1e-6))); }
    // The device pixel nearest to a logical place, and the device pixels wholly inside a
    // logical length.
    int nearest(qreal logical) const { return int(std::lround(logical * ratio)); }
    int within(qreal logical) const { return int(std::floor(logical * ratio + 1e-6)); }

    // Fills device columns x0 to x1 and rows y0 to y1 (ends excluded). The rectangle is given
    // back in logical units, which the painter maps onto exactly these pixels again.
    void fill(QPainter& painter, int x0, int y0, int x1, int y1, const QColor& colour) const
    {
        painter.fillRect(QRectF(x0 / ratio, y0 / ratio, (x1 - x0) / ratio, (y1 - y0) / ratio),
                         colour);
    }
};

} // namespace keywarden
