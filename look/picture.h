// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace keywarden {

// Decodes a built-in picture with the reader of the format that its name ends in (".png",
// ".jpg"), so that no other image format's plugin is loaded to guess it. A picture that cannot
// be decoded raises an Error naming it, what it is for and the reader's reason.
// A picture decoded ahead is taken from there.
QPixmap decodedPicture(const QString& path, const QString& purpose);
// Starts decoding these built-in pictures on a thread of their own, while the start-up goes on
// with what does not need them (the fonts above all); decodedPicture then takes each of them,
// waiting for it if it is not ready yet, and a picture that cannot be decoded raises its Error
// there, as when decoded then.
void decodeAhead(const QStringList& paths);
// Reads only a built-in picture's header, for one decoded later: a picture whose header does
// not give it the size expected raises the same Error as one that cannot be decoded.
void checkPictureHeader(const QString& path, const QString& purpose, QSize expected);

// An image control whose picture also comes drawn at twice its size. At a device pixel ratio of
// 1 it shows the designed picture as a plain label does; at 2 the large one pixel for pixel; at
// any other ratio above 1 the large one scaled smoothly to the screen's pixels.
class PictureLabel : public QLabel {
    Q_OBJECT

public:
    // Decodes both now if a screen is dense, and otherwise only reads the large one's header,
    // so that a screen of ratio 1 pays nothing for it; either way a bad picture is an Error.
    PictureLabel(const QString& path, const QString& pathAt2x, const QString& purpose,
                 QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QPixmap& pictureFor(qreal ratio);

    QString pathAt2x_, purpose_;
    QPixmap large_;
    QPixmap scaled_; // the large one scaled for the last ratio other than 1 and 2
};

} // namespace keywarden
