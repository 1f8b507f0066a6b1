#include "picture.h"

#include "app/error.h"

#include <QImageReader>

namespace keywarden {

QPixmap decodedPicture(const QString& path, const QString& purpose)
{
    QImageReader reader(path, path.section(QLatin1Char('.'), -1).toLatin1());
    // Without this, a format that Qt decodes itself (PNG) first has every image plugin loaded
    // and asked whether it reads it too.
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull())
        throw Error(QStringLiteral("The picture %1 (%2) cannot be decoded: %3")
                        .arg(path, purpose, reader.errorString()));
    return QPixmap::fromImage(image);
}

} // namespace keywarden
