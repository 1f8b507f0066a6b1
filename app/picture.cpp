#include "picture.h"

#include <QImageReader>

namespace keywarden {

QPixmap decodedPicture(const QString& path)
{
    QImageReader reader(path, path.section(QLatin1Char('.'), -1).toLatin1());
    // Without this, a format that Qt decodes itself (PNG) first has every image plugin loaded
    // and asked whether it reads it too.
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

} // namespace keywarden
