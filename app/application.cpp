#include "application.h"

#include "error.h"
#include "look/accessibility.h"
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
    installFontSubstitutions();
    installAccessibleRoles();
    if (sodium_init() < 0)
        throw Error(QStringLiteral("The cryptography library libsodium cannot be initialised"));

    QIcon icon;
    for (int size : {16, 32, 48}) {
        const QString path =
            QStringLiteral(":/keywarden/icons/hicolor/%1x%1/apps/keywarden.png").arg(size);
        icon.addPixmap(decodedPicture(path, QStringLiteral("the program's icon")));
    }
    app.setWindowIcon(icon);
}

} // namespace keywarden
