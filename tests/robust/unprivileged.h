// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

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

// Runs robust_probe with these arguments in `workDir` as the user nobody, with no extra groups.
ProbeRun runProbeUnprivileged(const QStringList& arguments, const QString& workDir);

// Lets other users walk down to `path` (each folder from the temporary root gets o+x).
void openPathForOthers(const QString& path);

} // namespace keywarden::testing
