#include "application.h"

#include "access/form1_design.h"
#include "error.h"
#include "info/form2_design.h"
#include "look/fonts.h"
#include "look/picture.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

#include <sodium.h>

namespace keywarden {

void setUpApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("keywarden"));
    QApplication::setApplicationVersion(QStringLiteral(KEYWARDEN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("keywarden"));
    if (!QApplication::setStyle(QStringLiteral("Fusion")))
        throw Error(QStringLiteral("The Fusion widget style of Qt is missing"));
    fitDesignedFonts({&form1Design, &form2Design});
    if (sodium_init() < 0)
        throw Error(QStringLiteral("The cryptography library libsodium cannot be initialised"));

    QIcon icon;
    // Every size that desktops ask for, so that none is scaled from another.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString path =
            QStringLiteral(":/keywarden/icons/hicolor/%1x%1/apps/keywarden.png").arg(size);
        icon.addPixmap(decodedPicture(path, QStringLiteral("the program's icon")));
    }
    app.setWindowIcon(icon);
}

} // namespace keywarden
