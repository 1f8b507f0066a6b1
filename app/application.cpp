// SPDX-License-Identifier: MIT
#include "app/application.h"

#include "access/form1_design.h"
#include "base/error.h"
#include "controls/accessibility.h"
#include "info/form2_design.h"
#include "look/fonts.h"
#include "look/picture.h"
#include "look/style.h"
#include "look/window_builder.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QStyle>
#include <QTimer>

#include <sodium.h>

namespace keywarden {
namespace {

// Hands the application's full icon to the windows once the first of them has been painted.
// Decoding the large sizes, converting them and sending them to the X server (a third of a
// megabyte of _NET_WM_ICON) came before the first frame and made the start a few milliseconds
// slower; they are for task switchers and docks, which read them when they change. Their
// headers are read at the start, so that a broken one still fails it.
class LateIcon : public QObject {
public:
    LateIcon(QIcon icon, QStringList largePaths, QApplication& app)
        : QObject(&app)
        , icon_(std::move(icon))
        , largePaths_(std::move(largePaths))
    {
        app.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            qApp->removeEventFilter(this);
            // After the paint that is under way has reached the screen.
            QTimer::singleShot(0, this, [this] {
                addLargeSizes();
                QApplication::setWindowIcon(icon_);
                deleteLater();
            });
        }
        return false;
    }

private:
    void addLargeSizes()
    {
        for (const QString& path : largePaths_) {
            // Its header was read at the start, so only a broken build fails here; the
            // windows then keep the small sizes.
            try {
                icon_.addPixmap(decodedPicture(path, QStringLiteral("the program's icon")));
            } catch (const Error& error) {
                qWarning("keywarden: %s", qPrintable(error.message()));
            }
        }
    }

    QIcon icon_;
    QStringList largePaths_;
};

// Every size that desktops ask for, so that none is scaled from another; the windows get those
// of title bars and panels at once and the rest after the first frame.
const QList<int> firstIconSizes = {16, 22, 24, 32, 48}, largeIconSizes = {64, 128, 256};

QString iconPath(int size)
{
    return QStringLiteral(":/keywarden/icons/hicolor/%1x%1/apps/keywarden.png").arg(size);
}

} // namespace

void decodeFirstPicturesAhead()
{
    QStringList pictures = picturesOf(form1Design);
    for (int size : firstIconSizes)
        pictures << iconPath(size);
    decodeAhead(pictures);
}

void setUpApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("keywarden"));
    QApplication::setApplicationVersion(QStringLiteral(KEYWARDEN_VERSION));
    // The desktop entry's name, which Wayland compositors get as the app id. X11 desktops find
    // the entry by WM_CLASS (its StartupWMClass), which stays "keywarden": Qt makes it of the
    // program's file name and the application name.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.keywarden.keywarden"));
    QApplication::setStyle(new DesignStyle);
    fitDesignedFonts({&form1Design, &form2Design});
    installAccessibleRoles();
    if (sodium_init() < 0)
        throw Error(QStringLiteral("The cryptography library libsodium cannot be initialised"));

    const QString purpose = QStringLiteral("the program's icon");
    QIcon first;
    for (int size : firstIconSizes)
        first.addPixmap(decodedPicture(iconPath(size), purpose));
    QStringList large;
    for (int size : largeIconSizes) {
        checkPictureHeader(iconPath(size), purpose, QSize(size, size));
        large << iconPath(size);
    }
    app.setWindowIcon(first);
    new LateIcon(first, large, app);
}

} // namespace keywarden
