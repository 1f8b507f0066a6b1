// SPDX-License-Identifier: MIT
#include "look/picture.h"

#include "base/error.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QtDebug>

#include <cmath>
#include <future>
#include <map>

namespace keywarden {
namespace {

// Loads a label's picture in a normal and a double-size version and paints whichever suits the
// screen. The constructor decodes the normal one and, if the application reports a ratio above 1,
// the double one too; otherwise it only checks the latter's header, and pictureFor decodes it when
// first needed. Failures at construction throw, while those during painting are logged and covered
// by an enlarged copy.
QImageReader& readerFor(QImageReader& reader, const QString& path)
{
    reader.setFileName(path);
    // The format comes from what follows the last dot of the path, so "a/b.png" is read as "png"
    // and the file's suffix must be true to its content.
    reader.setFormat(path.section(QLatin1Char('.'), -1).toLatin1());
    // Without this, a format that Qt decodes itself (PNG) first has every image plugin loaded
    // and asked whether it reads it too.
    reader.setAutoDetectImageFormat(false);
    return reader;
}

Error undecodable(const QString& path, const QString& purpose, const QString& reason)
{
    return Error(
        QStringLiteral("The picture %1 (%2) cannot be decoded: %3").arg(path, purpose, reason));
}

struct Decoded {
    QImage image;
    QString failure; // the reader's reason, when the image is null
};

Decoded decoded(const QString& path)
{
    QImageReader reader;
    QImage image = readerFor(reader, path).read();
    return {image, image.isNull() ? reader.errorString() : QString()};
}

// The pictures being decoded ahead, until each is taken. A QImage may be made on any thread;
// only the QPixmap made of it belongs to the application's.
struct Ahead {
    QStringList paths;
    std::future<std::map<QString, Decoded>> pictures;
    std::map<QString, Decoded> ready;
};

Ahead& ahead()
{
    static Ahead pending;
    return pending;
}

} // namespace

void decodeAhead(const QStringList& paths)
{
    Ahead& pending = ahead();
    if (pending.pictures.valid())
        pending.pictures.wait();
    pending.paths = paths;
    pending.ready.clear();
    pending.pictures = std::async(std::launch::async, [paths] {
        std::map<QString, Decoded> pictures;
        for (const QString& path : paths)
            pictures.emplace(path, decoded(path));
        return pictures;
    });
}

QPixmap decodedPicture(const QString& path, const QString& purpose)
{
    Ahead& pending = ahead();
    Decoded picture;
    if (pending.paths.contains(path)) {
        if (pending.pictures.valid())
            pending.ready = pending.pictures.get();
        picture = std::move(pending.ready[path]);
        pending.ready.erase(path);
        pending.paths.removeAll(path);
    } else {
        picture = decoded(path);
    }
    if (picture.image.isNull())
        throw undecodable(path, purpose, picture.failure);
    return QPixmap::fromImage(picture.image);
}

// Reads the size without decoding the pixels, which makes a missing or wrongly sized file show at
// once at little cost.
void checkPictureHeader(const QString& path, const QString& purpose, QSize expected)
{
    QImageReader reader;
    const QSize size = readerFor(reader, path).size();
    if (!size.isValid())
        throw undecodable(path, purpose, reader.errorString());
    if (size != expected)
        throw undecodable(path, purpose,
                          QStringLiteral("it is %1 x %2 pixels, not %3 x %4")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(expected.width())
                              .arg(expected.height()));
}

PictureLabel::PictureLabel(const QString& path, const QString& pathAt2x, const QString& purpose,
                           QWidget* parent)
    : QLabel(parent)
    , pathAt2x_(pathAt2x)
    , purpose_(purpose)
{
    const QPixmap picture = decodedPicture(path, purpose);
    setPixmap(picture);
    if (qApp->devicePixelRatio() > 1) {
        large_ = decodedPicture(pathAt2x, purpose);
        // Makes its logical size that of the normal picture, so both take the same space in the
        // label.
        large_.setDevicePixelRatio(2);
    } else {
        checkPictureHeader(pathAt2x, purpose, 2 * picture.size());
    }
}

const QPixmap& PictureLabel::pictureFor(qreal ratio)
{
    if (large_.isNull()) {
        // Only when a dense screen came after the start. The header was read then, so this
        // cannot fail but for a broken build; the designed picture, blown up, stands in.
        QImageReader reader;
        large_ = QPixmap::fromImage(readerFor(reader, pathAt2x_).read());
        if (large_.isNull()) {
            qWarning().noquote()
                << undecodable(pathAt2x_, purpose_, reader.errorString()).message();
            // This also leaves large_ filled, so a failed read is neither repeated nor logged
            // again at the next paint.
            large_ = pixmap().scaled(2 * pixmap().size(), Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation);
        }
        large_.setDevicePixelRatio(2);
    }
    if (ratio == 2)
        return large_;
    // The wanted size in device pixels: a 64 x 64 picture at a ratio of 1.5 gives 96 x 96, scaled
    // down from 128 x 128. The result is kept and made again only when that size changes.
    const QSize size = (QSizeF(pixmap().size()) * ratio).toSize();
    if (scaled_.size() != size) {
        scaled_ = large_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled_.setDevicePixelRatio(ratio);
    }
    return scaled_;
}

void PictureLabel::paintEvent(QPaintEvent* event)
{
    const qreal ratio = devicePixelRatioF();
    // At a ratio of 1 the label's own pixmap fits pixel for pixel, so QLabel draws it.
    if (ratio <= 1 || pixmap().isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawPixmap(contentsRect().topLeft(), pictureFor(ratio));
}

} // namespace keywarden
