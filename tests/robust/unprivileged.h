// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace keywarden::testing {

// The outcome of running robust_probe as an unprivileged user.
struct ProbeRun {
    bool ran = false; // false when there is no unprivileged user to run it as
    QString why;      // why it did not run
    int exitCode = -1;
    QString output;
};

// Runs robust_probe with these arguments in `workDir` as the user running the tests, waiting up
// to `seconds` for it; a probe still running then is killed, and `why` says so.
ProbeRun runProbe(const QStringList& arguments, const QString& workDir, int seconds = 60);

// Runs robust_probe with these arguments in `workDir` as the user nobody, with no extra groups,
// when the tests run as root; as the user running them otherwise. `ran` is false, and `why`
// says why, when nobody cannot run the probe here: no such user, no setpriv, a user namespace
// with only root mapped, or a build tree nobody cannot enter (a FUSE mount, a private home).
ProbeRun runProbeUnprivileged(const QStringList& arguments, const QString& workDir);

// The user nobody, when the tests run as root and files in `workDir` can really be given to
// nobody (not so in a user namespace with only root mapped, nor on some FUSE mounts); else
// nothing, and `why` says why.
std::optional<uid_t> otherUser(const QString& workDir, QString& why);

// Lets other users walk down to `path` (each folder from the temporary root gets o+x).
void openPathForOthers(const QString& path);

} // namespace keywarden::testing
