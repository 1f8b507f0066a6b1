#pragma once

#include <QPixmap>
#include <QString>

namespace keywarden {

// Decodes a built-in picture with the reader of the format that its name ends in (".png",
// ".jpg"), so that no other image format's plugin is loaded to guess it. A null pixmap if it
// cannot be decoded.
QPixmap decodedPicture(const QString& path);

} // namespace keywarden
