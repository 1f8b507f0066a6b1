// SPDX-License-Identifier: MIT
#include "process/session_bus.h"

#include "base/environment.h"
#include "base/exit_status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace keywarden {
namespace {

// The bus of the user's login session that libdbus finds by itself when the variable is unset.
bool userBusIsThere()
{
    const char* runtime = environmentValue("XDG_RUNTIME_DIR");
    if (!runtime)
        return false;
    struct stat status;
    const std::string path = std::string(runtime) + "/bus";
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           status.st_uid == ::getuid();
}

} // namespace

bool keepToGivenSessionBus()
{
    if (environmentValue("DBUS_SESSION_BUS_ADDRESS") || userBusIsThere())
        return true;
    // libdbus 1.14 knows no such transport and so connects to nothing; an unset variable would
    // mean "autolaunch:" instead.
    if (::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1) != 0) {
        std::fprintf(stderr, "keywarden: cannot set DBUS_SESSION_BUS_ADDRESS: %s\n",
                     std::strerror(errno));
        std::exit(Failed);
    }
    return false;
}

} // namespace keywarden
