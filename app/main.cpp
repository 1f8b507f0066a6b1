// SPDX-License-Identifier: MIT
#include "app/application.h"
#include "app/shell.h"
#include "process/command_line.h"
#include "process/display.h"
#include "process/hardening.h"
#include "process/runtime_folder.h"
#include "process/session_bus.h"
#include "process/text_scale.h"
#include "process/wipe_freed.h"

#include <QApplication>

#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr keywarden::CommandLine commandLine{
    "keywarden",
    "Usage: keywarden [--help | --version]\n"
    "Shows a profile card beside a password panel. The right access password opens a second\n"
    "window with the text of the notes file loading.dlc, read from the folder the program is\n"
    "started in; three refused entries end the program. Set your own access password with\n"
    "keywarden-passwd. Exit status: 0 after Exit or when the access window is closed, 2 after\n"
    "the third refused entry, 1 after an error, 64 for an argument it does not take.\n",
};

} // namespace

int main(int argc, char** argv)
{
    keywarden::hardenProcess("keywarden");
    keywarden::takeCommandLine(commandLine, argc, argv);

    // The toolkit's own options (-reverse, -stylesheet, -platform...) would reshape a fixed
    // look, so it sees none: only the program's name. It keeps these for its whole life.
    char name[] = "keywarden";
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    std::optional<QApplication> app;
    {
        // Held while the toolkit starts, and no longer.
        const keywarden::DisplayCheck display;
        if (!display.problem().empty()) {
            std::fprintf(stderr, "keywarden: %s\n", display.problem().c_str());
            return keywarden::Failed;
        }
        const bool sessionBusGiven = keywarden::keepToGivenSessionBus();
        keywarden::followDesktopTextScale(sessionBusGiven, display.onWayland());
        const keywarden::NoRuntimeFolderMade noRuntimeFolder;
        app.emplace(toolkitArgc, toolkitArgv);
    }

    keywarden::Shell shell;
    shell.dispatch([&] {
        keywarden::setUpApplication(*app);
        shell.start();
    });
#if KEYWARDEN_WIPES_FREED_MEMORY
    keywarden::startWipingFreedMemory(); // before the event loop takes the first key
#endif
    return QApplication::exec();
}
