// SPDX-License-Identifier: MIT
#include "display.h"

#include "environment.h"

#include <cstdlib>
#include <string_view>

namespace keywarden {
namespace {

bool needsDisplayServer(std::string_view platform)
{
    platform = platform.substr(0, platform.find(':')); // the name, without its options
    return platform.empty() || platform == "xcb" || platform.starts_with("wayland");
}

} // namespace

bool displayAvailable()
{
    if (isSetInEnvironment("DISPLAY") || isSetInEnvironment("WAYLAND_DISPLAY"))
        return true;
    // QT_QPA_PLATFORM may list platforms to try in turn: "wayland;xcb".
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    std::string_view list = chosen ? chosen : "";
    for (;;) {
        const auto end = list.find(';');
        if (!needsDisplayServer(list.substr(0, end)))
            return true;
        if (end == std::string_view::npos)
            return false;
        list.remove_prefix(end + 1);
    }
}

} // namespace keywarden
