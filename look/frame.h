// SPDX-License-Identifier: MIT
#pragma once

#include <QGroupBox>

namespace keywarden {

// A frame with a single etched border line. Its caption, if any, stands in the top border line
// at the left, breaking it, in the frame's text colour on the frame's ground; without a caption
// the line runs unbroken along the top of the box. Places of the controls inside count from the
// frame's outer top-left corner.
class EtchedFrame : public QGroupBox {
    Q_OBJECT

public:
    using QGroupBox::QGroupBox;

    static constexpr int captionLeft = 8; // where the caption's text starts
    static constexpr int captionGap = 1;  // ground kept clear on each side of the caption

    // The row of the top border line: through the middle of the caption, or 0 without one.
    int topLineY() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace keywarden
