// SPDX-License-Identifier: MIT
#include "process/display.h"

#include "base/environment.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace keywarden {
namespace {

enum class Platform { X11, Wayland };

struct Reach {
    bool named = false; // the variable that names the display is set
    bool reached = false;
    std::string failure; // when named and not reached: which display, and why not
};

// Appended piece by piece: GCC 12 warns (-Wrestrict) on a literal put before a temporary string.
std::string quoted(std::string_view text)
{
    std::string quoted = "\"";
    quoted.append(text).append("\"");
    return quoted;
}

Reach reachX11(xcb_connection_t*& kept)
{
    const char* name = environmentValue("DISPLAY");
    if (!name)
        return {};
    errno = 0;
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    const int error = errno;
    const int status = xcb_connection_has_error(connection);
    if (status == 0) {
        kept = connection;
        return {true, true, {}};
    }
    xcb_disconnect(connection);
    std::string why;
    switch (status) {
    case XCB_CONN_CLOSED_PARSE_ERR:
        why = "it is not a display name";
        break;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        why = "its server has no such screen";
        break;
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        why = std::strerror(ENOMEM);
        break;
    default:
        // The errno of libxcb's last try (its server's socket, or TCP on the same machine); a
        // server that answers and refuses leaves none.
        why = error != 0 ? std::strerror(error)
                         : "no X server there takes the connection (it refused it, or the host "
                           "cannot be found)";
    }
    return {true, false, "the X display " + quoted(name) + " (DISPLAY) cannot be reached: " + why};
}

// As libwayland finds the compositor's socket: the name itself when it is absolute, else in
// XDG_RUNTIME_DIR. A socket handed over in WAYLAND_SOCKET is taken as it is.
Reach reachWayland()
{
    if (environmentValue("WAYLAND_SOCKET"))
        return {true, true, {}};
    const char* const named = environmentValue("WAYLAND_DISPLAY");
    if (!named)
        return {};
    const std::string name = named;
    const std::string display = "the Wayland display " + quoted(name) + " (WAYLAND_DISPLAY";
    std::string path = name;
    if (name.front() != '/') {
        const char* runtime = environmentValue("XDG_RUNTIME_DIR");
        if (!runtime || runtime[0] != '/')
            return {true, false,
                    display + ") cannot be found: a relative name is looked for in "
                              "XDG_RUNTIME_DIR, which is not set to an absolute path"};
        path = std::string(runtime) + "/" + name;
    }
    const std::string failed =
        display + (path == name ? "" : ", at " + path) + ") cannot be reached: ";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return {true, false, failed + std::strerror(ENAMETOOLONG)};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {true, false, failed + std::strerror(errno)};
    int result;
    do
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (result == 0)
        return {true, true, {}};
    return {true, false, failed + std::strerror(error)};
}

// The platforms that Qt tries in turn, those of a desktop session among them; nothing when one
// needs no display. QT_QPA_PLATFORM may list several: "wayland;xcb". Unset, Qt tries Wayland
// where WAYLAND_DISPLAY is set, then X11.
bool platformsToTry(std::vector<Platform>& platforms)
{
    const char* chosen = environmentValue("QT_QPA_PLATFORM");
    if (!chosen) {
        platforms = {Platform::Wayland, Platform::X11};
        return true;
    }
    std::string_view list = chosen;
    for (;;) {
        const auto end = list.find(';');
        std::string_view platform = list.substr(0, end);
        platform = platform.substr(0, platform.find(':')); // the name, without its options
        if (platform.empty()) {
            platforms.push_back(Platform::Wayland);
            platforms.push_back(Platform::X11);
        } else if (platform == "xcb") {
            platforms.push_back(Platform::X11);
        } else if (platform.starts_with("wayland")) {
            platforms.push_back(Platform::Wayland);
        } else {
            return false;
        }
        if (end == std::string_view::npos)
            return true;
        list.remove_prefix(end + 1);
    }
}

} // namespace

DisplayCheck::DisplayCheck()
{
    std::vector<Platform> platforms;
    if (!platformsToTry(platforms))
        return;
    std::string failures;
    bool triedX11 = false, triedWayland = false;
    for (Platform platform : platforms) {
        bool& tried = platform == Platform::X11 ? triedX11 : triedWayland;
        if (tried)
            continue;
        tried = true;
        const Reach reach = platform == Platform::X11 ? reachX11(x11_) : reachWayland();
        if (reach.reached) {
            onWayland_ = platform == Platform::Wayland;
            return;
        }
        if (reach.named)
            failures += (failures.empty() ? "" : "; ") + reach.failure;
    }
    if (!failures.empty())
        problem_ = "no display to open its window on: " + failures;
    else if (!environmentValue("DISPLAY") && !environmentValue("WAYLAND_DISPLAY"))
        problem_ = "no display to open its window on (DISPLAY and WAYLAND_DISPLAY are unset); "
                   "start it from a desktop session";
    else
        problem_ = std::string("no display to open its window on: the platform that ") +
                   "QT_QPA_PLATFORM names (" + quoted(environmentValue("QT_QPA_PLATFORM")) +
                   ") needs " + (triedX11 ? "DISPLAY" : "WAYLAND_DISPLAY") + ", which is unset";
}

DisplayCheck::~DisplayCheck()
{
    if (x11_)
        xcb_disconnect(x11_);
}

} // namespace keywarden
