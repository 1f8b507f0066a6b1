// SPDX-License-Identifier: MIT
#include "application.h"

#include "access/form1_design.h"
#include "error.h"
#include "info/form2_design.h"
#include "look/accessibility.h"
#include "look/fonts.h"
#include "look/picture.h"
#include "look/style.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QStyle>
#include <QTimer>

#include <sodium.h>

namespace keywarden {
namespace {

// Hands the application's full icon to the windows once the first of them has been painted.
// Converting the large sizes and sending them to the X server (a third of a megabyte of
// _NET_WM_ICON) came before the first frame and made the start a few milliseconds slower; they
// are for task switchers and docks, which read them when they change.
class LateIcon : public QObject {
public:
    LateIcon(QIcon icon, QApplication& app)
        : QObject(&app)
        , icon_(std::move(icon))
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
                QApplication::setWindowIcon(icon_);
                deleteLater();
            });
        }
        return false;
    }

private:
    QIcon icon_;
};

} // namespace

void setUpApplication(QApplication& app)
{
    QApplication::setApplicationName(QStringLiteral("keywarden"));
    QApplication::setApplicationVersion(QStringLiteral(KEYWARDEN_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("keywarden"));
    QApplication::setStyle(new DesignStyle);
    fitDesignedFonts({&form1Design, &form2Design});
    installAccessibleRoles();
    if (sodium_init() < 0)
        throw Error(QStringLiteral("The cryptography library libsodium cannot be initialised"));

    // Every size that desktops ask for, so that none is scaled from another; the windows get
    // those of title bars and panels at once and the rest after the first frame.
    QIcon first, full;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString path =
            QStringLiteral(":/keywarden/icons/hicolor/%1x%1/apps/keywarden.png").arg(size);
        const QPixmap icon = decodedPicture(path, QStringLiteral("the program's icon"));
        if (size <= 48)
            first.addPixmap(icon);
        full.addPixmap(icon);
    }
    app.setWindowIcon(first);
    new LateIcon(full, app);
}

} // namespace keywarden
