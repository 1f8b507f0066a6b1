#include "frame.h"

#include <QPainter>

namespace keywarden {

int EtchedFrame::topLineY() const
{
    return title().isEmpty() ? 0 : fontMetrics().height() / 2;
}

void EtchedFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int top = topLineY();
    // An etched line is a shadow line with a light line one pixel below and to the right of it.
    const QRect outline(0, top, width() - 2, height() - top - 2);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(outline);
    painter.setPen(palette().color(QPalette::Light));
    painter.drawRect(outline.translated(1, 1));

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
