// SPDX-License-Identifier: MIT
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keywarden::testing {
namespace {

// Fills in the caller's own run and returns a reference to it, so both callers copy the result out
// before their locals go away. On failure ran stays false and exitCode stays -1; the wait also
// fails when the probe could not be started, and then the error string in why tells the cause.
ProbeRun& finished(QProcess& probe, ProbeRun& run, int seconds = 60)
{
    if (!probe.waitForFinished(seconds * 1000)) {
        run.why = QStringLiteral("robust_probe did not finish in %1 s: %2")
                      .arg(seconds)
                      .arg(probe.errorString());
        // The error text is taken before this, since killing the probe would replace it with a
        // crash error. The second wait gives the killed process up to 10 seconds to go.
        probe.kill();
        probe.waitForFinished(10000);
        return run;
    }
    run.ran = true;
    run.exitCode = probe.exitCode();
    run.output = QString::fromUtf8(probe.readAll()).trimmed();
    return run;
}

} // namespace

ProbeRun runProbe(const QStringList& arguments, const QString& workDir, int seconds)
{
    ProbeRun run;
    QProcess probe;
    probe.setWorkingDirectory(workDir);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(QStringLiteral(ROBUST_PROBE), arguments);
    return finished(probe, run, seconds);
}

ProbeRun runProbeUnprivileged(const QStringList& arguments, const QString& workDir)
{
    ProbeRun run;
    QProcess probe;
    probe.setWorkingDirectory(workDir);
    probe.setProcessChannelMode(QProcess::MergedChannels);
    if (::geteuid() != 0) {
        // The user running the tests is unprivileged already, and could not switch anyway.
        probe.start(QStringLiteral(ROBUST_PROBE), arguments);
        return finished(probe, run);
    }
    const passwd* nobody = ::getpwnam("nobody");
    // An account with uid 0 would leave the probe as root, so it counts as having no unprivileged
    // user.
    if (!nobody || nobody->pw_uid == 0) {
        run.why = QStringLiteral("there is no unprivileged user nobody on this machine");
        return run;
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        run.why = QStringLiteral("setpriv (util-linux) is not installed");
        return run;
    }
    // setpriv changes the ids and then executes the probe in its own place, so the exit code and
    // output that finished() reads are the probe's.
    QStringList setprivArgs{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                            QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                            QStringLiteral("--clear-groups"), QStringLiteral(ROBUST_PROBE)};
    probe.start(setpriv, setprivArgs + arguments);
    return finished(probe, run);
}

void openPathForOthers(const QString& path)
{
    // From the path up to the temporary folder, which is open to all already.
    const QString top = QDir::tempPath();
    // For /tmp/x/work with /tmp as the top, this visits work, then x, and stops at /tmp. A path
    // outside the temporary folder is left untouched.
    for (QString dir = QFileInfo(path).absoluteFilePath(); dir.startsWith(top) && dir != top;
         dir = QFileInfo(dir).path()) {
        struct stat status {};
        const QByteArray name = QFile::encodeName(dir);
        // The mask drops the file type bits but keeps setuid, setgid and sticky, so 0700 becomes
        // 0705. A path that names a file keeps its mode; only its folders are opened.
        if (::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            ::chmod(name.constData(), (status.st_mode & 07777) | S_IXOTH | S_IROTH);
    }
}

} // namespace keywarden::testing
