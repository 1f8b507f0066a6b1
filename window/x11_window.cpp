// SPDX-License-Identifier: MIT
#include "window/x11_window.h"

#include "base/error.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace keywarden {

#if QT_CONFIG(xcb)
namespace {

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

class DestroyWatch : public QObject, public QAbstractNativeEventFilter {
public:
    DestroyWatch(QWidget& window, std::function<void()> notice)
        : QObject(&window)
        , window_(window)
        , notice_(std::move(notice))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & ~0x80) != XCB_DESTROY_NOTIFY)
            return false;
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        // Once Qt destroys the window itself, the widget no longer holds its id.
        if (destroyed->window != window_.internalWinId())
            return false;
        notice_();
        return false;
    }

private:
    QWidget& window_;
    std::function<void()> notice_;
};

} // namespace

void nameTransientOwner(QWidget& window, const QWidget& owner)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    const auto ownerId = static_cast<xcb_window_t>(owner.internalWinId());
    if (!id || !ownerId)
        throw Error(QStringLiteral("%1 cannot name %2 as its owner: one of them has no X window")
                        .arg(window.objectName(), owner.objectName()));
    const xcb_void_cookie_t cookie =
        xcb_change_property_checked(connection, XCB_PROP_MODE_REPLACE, id,
                                    XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &ownerId);
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        const int code = error->error_code;
        std::free(error);
        throw Error(QStringLiteral("The X server refused to name %1 as the owner of %2 (X error "
                                   "%3)")
                        .arg(owner.objectName(), window.objectName())
                        .arg(code));
    }
}

void watchDestroyedFromOutside(QWidget& window, std::function<void()> notice)
{
    if (x11Connection())
        new DestroyWatch(window, std::move(notice));
}

#else

void nameTransientOwner(QWidget&, const QWidget&) {}
void watchDestroyedFromOutside(QWidget&, std::function<void()>) {}

#endif

} // namespace keywarden
