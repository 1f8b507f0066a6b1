#pragma once

#include <QPixmap>
#include <QString>

namespace keywarden {

// Decodes a built-in picture with the reader of the format that its name ends in (".png",
// ".jpg"), so that no other image format's plugin is loaded to guess it. A picture that cannot
// be decoded raises an Error naming it, what it is for and the reader's reason.
QPixmap decodedPicture(const QString& path, const QString& purpose);

} // namespace keywarden
