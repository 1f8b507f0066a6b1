// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace keywarden {

// Held around the construction of QApplication. Choosing its platform theme, Qt looks in the
// runtime folder for a sandbox's flatpak-info; where the session gives no XDG_RUNTIME_DIR, it
// would make $TMPDIR/runtime-$USER for that and say so on standard error. A sandbox always
// gives one, so without it there is nothing to find: while this is held, Qt's fallback folder
// lies where nothing can be made (TMPDIR is /dev/null), and its warnings about the runtime
// folder are not printed. The program itself needs no runtime folder.
class NoRuntimeFolderMade {
public:
    NoRuntimeFolderMade();
    ~NoRuntimeFolderMade();
    NoRuntimeFolderMade(const NoRuntimeFolderMade&) = delete;
    NoRuntimeFolderMade& operator=(const NoRuntimeFolderMade&) = delete;

private:
    bool held_ = false;
    std::optional<QByteArray> tmpdir_; // TMPDIR as the session gave it, if it did
};

} // namespace keywarden
