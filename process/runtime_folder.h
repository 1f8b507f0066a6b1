// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace keywarden {

// Held around the construction of QApplication. Choosing its platform theme, Qt looks in the
// runtime folder for a sandbox's flatpak-info; where the session gives no XDG_RUNTIME_DIR, or
// one that Qt does not take (missing, not the user's own, not mode 0700), it would make the one
// given or $TMPDIR/runtime-$USER for that and say so on standard error. A sandbox always gives
// a good one, so without it there is nothing to find: while this is held, Qt is told of no
// missing folder, its fallback lies where nothing can be made (TMPDIR is /dev/null), and its
// warnings about the runtime folder are not printed. The program itself needs no runtime
// folder.
class NoRuntimeFolderMade {
public:
    NoRuntimeFolderMade();
    ~NoRuntimeFolderMade();
    NoRuntimeFolderMade(const NoRuntimeFolderMade&) = delete;
    NoRuntimeFolderMade& operator=(const NoRuntimeFolderMade&) = delete;

private:
    bool held_ = false;
    std::optional<QByteArray> tmpdir_;     // TMPDIR as the session gave it, if it did
    std::optional<QByteArray> runtimeDir_; // a missing XDG_RUNTIME_DIR that Qt is not told of
};

} // namespace keywarden
