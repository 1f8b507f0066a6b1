// SPDX-License-Identifier: MIT
#include "window/x11_window.h"

#include "base/error.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <cstdint>
#include <cstdlib>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace keywarden {

#if QT_CONFIG(xcb)
namespace {

// Null when there is no application object yet or Qt runs on another platform than X11, such as
// Wayland; the functions below then do nothing.
xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Calls the notice when the widget's X window is destroyed by something other than Qt. The watch
// is a child of the widget, so it is deleted with it, and the filter's base class then takes it
// off the application's list.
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
        // The top bit marks an event that a client sent with SendEvent. It is masked off so that
        // both forms match: 0x91 becomes 0x11, which is 17, DestroyNotify.
        if ((event->response_type & ~0x80) != XCB_DESTROY_NOTIFY)
            return false;
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        // Once Qt destroys the window itself, the widget no longer holds its id.
        if (destroyed->window != window_.internalWinId())
            return false;
        notice_();
        // Qt still gets the event, since this filter only observes.
        return false;
    }

private:
    QWidget& window_;
    std::function<void()> notice_;
};

// The start of an XInput 2 pointer event, as the protocol lays it out; Qt takes the pointer
// through XInput 2, whose headers the build does not need for this.
struct InputDeviceEvent {
    uint8_t response_type;
    uint8_t extension;
    uint16_t sequence;
    uint32_t length;
    uint16_t event_type;
    uint16_t deviceid;
    uint32_t time;
    uint32_t detail;
    xcb_window_t root;
    xcb_window_t event;
};
// The fields add up to 28 bytes with no padding, which puts the event window at offset 24. Padding
// would make the filter read the wrong window.
static_assert(sizeof(InputDeviceEvent) == 28);
constexpr uint16_t inputButtonPress = 4;   // XI_ButtonPress
constexpr uint16_t inputButtonRelease = 5; // XI_ButtonRelease

// The blocked window takes no click anyway: Qt drops it once it has asked for the activation.
class BlockedClicks : public QAbstractNativeEventFilter {
public:
    // The server assigns the extension's opcode at run time, so it is handed in rather than fixed
    // here.
    explicit BlockedClicks(uint8_t inputOpcode)
        : inputOpcode_(inputOpcode)
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const auto type = event->response_type & ~0x80;
        xcb_window_t target = XCB_NONE;
        if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            // XCB defines the release event as the same structure as the press, so one cast serves
            // both.
            target = reinterpret_cast<const xcb_button_press_event_t*>(event)->event;
        } else if (type == XCB_GE_GENERIC) {
            const auto* input = static_cast<const InputDeviceEvent*>(message);
            // Other extensions send generic events too and number their event types independently,
            // so the opcode has to match before the type means anything.
            if (input->extension != inputOpcode_ ||
                (input->event_type != inputButtonPress && input->event_type != inputButtonRelease))
                return false;
            target = input->event;
        } else {
            return false;
        }
        const QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return false;
        // A click on a top-level window other than the active modal one is swallowed by returning
        // true. One on the modal window itself, or on an id that no top-level widget holds, goes
        // on to Qt.
        for (const QWidget* window : QApplication::topLevelWidgets())
            if (window->internalWinId() == target)
                return window != modal;
        return false;
    }

private:
    uint8_t inputOpcode_;
};

} // namespace

void keepClicksFromActivatingBlockedWindows()
{
    static bool installed = false;
    xcb_connection_t* connection = x11Connection();
    if (installed || !connection)
        return;
    // Set only once a connection exists, so a call made too early can be repeated, while later
    // calls do not add a second filter.
    installed = true;
    constexpr char inputExtension[] = "XInputExtension";
    // The length leaves out the terminating null: the array has 16 bytes, the name 15.
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, sizeof inputExtension - 1, inputExtension),
        nullptr);
    // Extension opcodes start at 128, so 0 matches none, and the filter then handles only core
    // button events.
    const uint8_t opcode = reply && reply->present ? reply->major_opcode : 0;
    std::free(reply);
    QCoreApplication::instance()->installNativeEventFilter(new BlockedClicks(opcode));
}

void nameTransientOwner(QWidget& window, const QWidget& owner)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    // internalWinId reports the id without creating a native window, so both widgets must already
    // have theirs; 0 means there is none.
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    const auto ownerId = static_cast<xcb_window_t>(owner.internalWinId());
    if (!id || !ownerId)
        throw Error(QStringLiteral("%1 cannot name %2 as its owner: one of them has no X window")
                        .arg(window.objectName(), owner.objectName()));
    // The checked form keeps an error for xcb_request_check, which waits for the server's answer,
    // instead of leaving it to arrive in the event queue. The value is one 32-bit item, the
    // owner's id.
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
    // The widget owns the watch as its parent, so nothing here needs to keep the pointer. Without
    // an X11 connection the notice is never called.
    if (x11Connection())
        new DestroyWatch(window, std::move(notice));
}

#else

// In a Qt built without xcb the same three functions do nothing, so callers need no condition of
// their own.
void keepClicksFromActivatingBlockedWindows() {}
void nameTransientOwner(QWidget&, const QWidget&) {}
void watchDestroyedFromOutside(QWidget&, std::function<void()>) {}

#endif

} // namespace keywarden
