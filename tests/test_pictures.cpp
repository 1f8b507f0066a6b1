// SPDX-License-Identifier: MIT
// The built-in pictures: decoded by their own format's reader, or an error that says why not;
// the same when decoded ahead on a thread of their own and taken later.

#include "base/error.h"
#include "look/picture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace keywarden;

// Asks decodedPicture() for built-in pictures and for files that cannot be decoded, and checks the
// size or the error's message. The table cases run twice through nowAndAhead(), once directly and
// once after decodeAhead() was given the same path, and both must end alike. A last test queues
// several pictures and takes them in another order.
class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void builtInPicturesDecode_data();
    void builtInPicturesDecode();
    void undecodablePictureIsAnError_data();
    void undecodablePictureIsAnError();
    void picturesDecodedAheadAreTakenInAnyOrder();
};

namespace {

// Each case as decoded when asked for, and as decoded ahead.
template <typename AddRow> void nowAndAhead(const QString& name, AddRow addRow)
{
    // Fills the first column, so "ahead" has to be added before the others; addRow then appends
    // the remaining values to the same row.
    addRow(QTest::newRow(qPrintable(name)) << false);
    addRow(QTest::newRow(qPrintable(name + QLatin1String(", decoded ahead"))) << true);
}

} // namespace

void PicturesTest::builtInPicturesDecode_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    const auto add = [](const QString& name, const QString& path, QSize size) {
        nowAndAhead(name, [&](QTestData& row) { row << path << size; });
    };
    add(QStringLiteral("profile picture"), QStringLiteral(":/keywarden/profile.jpg"),
        QSize(140, 140));
    // Twice 140 each way, counted in the picture's own pixels.
    add(QStringLiteral("profile picture at 2x"), QStringLiteral(":/keywarden/profile@2x.jpg"),
        QSize(280, 280));
    // arg() replaces both places of %1, so 16 gives the folder "16x16".
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        add(QStringLiteral("icon %1").arg(size),
            QStringLiteral(":/keywarden/icons/hicolor/%1x%1/apps/keywarden.png").arg(size),
            QSize(size, size));
}

void PicturesTest::builtInPicturesDecode()
{
    QFETCH(bool, ahead);
    QFETCH(QString, path);
    QFETCH(QSize, size);
    if (ahead)
        decodeAhead({path});
    QCOMPARE(decodedPicture(path, QStringLiteral("a test")).size(), size);
}

void PicturesTest::undecodablePictureIsAnError_data()
{
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    const auto add = [](const char* name, const char* file, const QByteArray& content) {
        nowAndAhead(QLatin1String(name),
                    [&](QTestData& row) { row << QString::fromLatin1(file) << content; });
    };
    add("missing", "missing.png", QByteArray());
    add("not a JPEG", "text.jpg", QByteArray("plain text, not a picture"));
    // The length is given because the bytes contain zeros: measured as a C string, it would end
    // after 8 of the 16.
    add("a PNG named as a JPEG", "icon.jpg", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
}

void PicturesTest::undecodablePictureIsAnError()
{
    QFETCH(bool, ahead);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!content.isEmpty()) {
        // The file is closed, and so flushed, at the end of this block, before anything tries to
        // decode it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Stands outside the try: a picture that cannot be decoded must not throw here, but later,
    // when it is asked for.
    if (ahead)
        decodeAhead({path});
    try {
        decodedPicture(path, QStringLiteral("the test's picture"));
        QFAIL("an undecodable picture was decoded");
    } catch (const Error& error) {
        // The message has to name both the path and the caller's description of the picture.
        QVERIFY2(error.message().contains(path), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QLatin1String("the test's picture")),
                 qPrintable(error.message()));
        // A message ending in ": " would be one whose reason was left blank.
        QVERIFY2(!error.message().endsWith(QLatin1String(": ")), qPrintable(error.message()));
    }
}

void PicturesTest::picturesDecodedAheadAreTakenInAnyOrder()
{
    // Keeps its %1 so that each use below can fill in a size.
    const QString icon = QStringLiteral(":/keywarden/icons/hicolor/%1x%1/apps/keywarden.png");
    // Queued as profile, 16, 48 but taken as 48, profile, 16; the differing sizes would show up a
    // mix-up.
    decodeAhead({QStringLiteral(":/keywarden/profile.jpg"), icon.arg(16), icon.arg(48)});
    QCOMPARE(decodedPicture(icon.arg(48), QStringLiteral("a test")).size(), QSize(48, 48));
    QCOMPARE(
        decodedPicture(QStringLiteral(":/keywarden/profile.jpg"), QStringLiteral("a test")).size(),
        QSize(140, 140));
    QCOMPARE(decodedPicture(icon.arg(16), QStringLiteral("a test")).size(), QSize(16, 16));
    // Taken once: asked again, it is decoded again.
    QCOMPARE(decodedPicture(icon.arg(16), QStringLiteral("a test")).size(), QSize(16, 16));
}

QTEST_MAIN(PicturesTest)
#include "test_pictures.moc"
