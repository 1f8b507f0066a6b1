// SPDX-License-Identifier: MIT
#include "process/hardening.h"

#include "base/exit_status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace keywarden {

void hardenProcess(const char* program)
{
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        std::fprintf(stderr,
                     "%s: cannot make the process non-dumpable (prctl PR_SET_DUMPABLE): %s\n",
                     program, std::strerror(errno));
        std::exit(Failed);
    }
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        std::fprintf(stderr,
                     "%s: cannot set the core file size limit to 0 (setrlimit RLIMIT_CORE): %s\n",
                     program, std::strerror(errno));
        std::exit(Failed);
    }
}

} // namespace keywarden
