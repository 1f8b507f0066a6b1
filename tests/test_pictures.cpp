// SPDX-License-Identifier: MIT
// The built-in pictures: decoded by their own format's reader, or an error that says why not.

#include "base/error.h"
#include "look/picture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace keywarden;

class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void builtInPicturesDecode_data();
    void builtInPicturesDecode();
    void undecodablePictureIsAnError_data();
    void undecodablePictureIsAnError();
};

void PicturesTest::builtInPicturesDecode_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("profile picture") << ":/keywarden/profile.jpg" << QSize(140, 140);
    QTest::newRow("profile picture at 2x") << ":/keywarden/profile@2x.jpg" << QSize(280, 280);
    QTest::newRow("icon 16") << ":/keywarden/icons/hicolor/16x16/apps/keywarden.png"
                             << QSize(16, 16);
    for (int size : {22, 24, 32, 48, 64, 128, 256})
        QTest::newRow(qPrintable(QStringLiteral("icon %1").arg(size)))
            << QStringLiteral(":/keywarden/icons/hicolor/%1x%1/apps/keywarden.png").arg(size)
            << QSize(size, size);
}

void PicturesTest::builtInPicturesDecode()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QCOMPARE(decodedPicture(path, QStringLiteral("a test")).size(), size);
}

void PicturesTest::undecodablePictureIsAnError_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::newRow("missing") << "missing.png" << QByteArray();
    QTest::newRow("not a JPEG") << "text.jpg" << QByteArray("plain text, not a picture");
    QTest::newRow("a PNG named as a JPEG")
        << "icon.jpg" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
}

void PicturesTest::undecodablePictureIsAnError()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    try {
        decodedPicture(path, QStringLiteral("the test's picture"));
        QFAIL("an undecodable picture was decoded");
    } catch (const Error& error) {
        QVERIFY2(error.message().contains(path), qPrintable(error.message()));
        QVERIFY2(error.message().contains(QLatin1String("the test's picture")),
                 qPrintable(error.message()));
        QVERIFY2(!error.message().endsWith(QLatin1String(": ")), qPrintable(error.message()));
    }
}

QTEST_MAIN(PicturesTest)
#include "test_pictures.moc"
