// SPDX-License-Identifier: MIT
#include "unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keywarden::testing {
namespace {

// Runs robust_probe as a child process and collects its exit code and output, either as the
// current user or, when the tests run as root, as the user nobody by way of setpriv. Both ways end
// in the same waiting step, which turns a finished process into a result and a timeout or failed
// start into a reason. Two helpers prepare files for such runs: one finds out whether files in a
// folder can be given to nobody, the other opens the folders above a path to other users.
ProbeRun runProbeAsNobody(const QStringList& arguments, const QString& workDir);

// Fills the caller's run and returns a reference to it, so run must outlive the call; the callers
// here copy it out as their own return value.
ProbeRun& finished(QProcess& probe, ProbeRun& run, int seconds = 60)
{
    // Also false when the process never started, in which case the error string carries the cause.
    // It is read before kill(), which would replace it with the error of the killed process.
    if (!probe.waitForFinished(seconds * 1000)) {
        run.why = QStringLiteral("robust_probe did not finish in %1 s: %2")
                      .arg(seconds)
                      .arg(probe.errorString());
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
    if (::geteuid() == 0) {
        // First whether nobody can run the probe at all, so that a failure to switch or to reach
        // the probe is told as such, not taken for the probe's answer.
        ProbeRun who = runProbeAsNobody({QStringLiteral("uid")}, workDir);
        const passwd* nobody = ::getpwnam("nobody");
        // setpriv's own failure also arrives as a finished process with an exit code, so only the
        // text proves the switch: with a uid of 65534 the output must be exactly "uid 65534".
        if (who.ran && nobody && who.output != QStringLiteral("uid %1").arg(nobody->pw_uid)) {
            who.ran = false;
            who.why = QStringLiteral("the user nobody cannot run robust_probe here (status %1): %2")
                          .arg(who.exitCode)
                          .arg(who.output);
        }
        if (!who.ran)
            return who;
    }
    return runProbeAsNobody(arguments, workDir);
}

// Sets why only when it returns nullopt.
std::optional<uid_t> otherUser(const QString& workDir, QString& why)
{
    if (::geteuid() != 0) {
        why = QStringLiteral("giving a file to another user takes root");
        return std::nullopt;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) {
        why = QStringLiteral("there is no unprivileged user nobody on this machine");
        return std::nullopt;
    }
    const uid_t uid = nobody->pw_uid;
    const QByteArray probe = QFile::encodeName(workDir + QStringLiteral("/owner-probe"));
    QFile(QFile::decodeName(probe)).open(QIODevice::WriteOnly);
    struct stat status {};
    // A chown that reports success is not enough: the owner is read back too. The gid of -1 leaves
    // the group as it is.
    const bool given = ::chown(probe.constData(), uid, gid_t(-1)) == 0 &&
                       ::stat(probe.constData(), &status) == 0 && status.st_uid == uid;
    // Saved before unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(probe.constData());
    if (!given) {
        why = QStringLiteral("files here cannot be given to the user nobody (a user namespace "
                             "with only root mapped, or a file system without owners): %1")
                  .arg(QString::fromLocal8Bit(std::strerror(error)));
        return std::nullopt;
    }
    return uid;
}

namespace {

ProbeRun runProbeAsNobody(const QStringList& arguments, const QString& workDir)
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
    if (!nobody || nobody->pw_uid == 0) {
        run.why = QStringLiteral("there is no unprivileged user nobody on this machine");
        return run;
    }
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        run.why = QStringLiteral("setpriv (util-linux) is not installed");
        return run;
    }
    // Without --clear-groups the probe would keep root's supplementary groups and the access they
    // give. setpriv then becomes the probe, so the exit code is the probe's own.
    QStringList setprivArgs{QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                            QStringLiteral("--regid=%1").arg(nobody->pw_gid),
                            QStringLiteral("--clear-groups"), QStringLiteral(ROBUST_PROBE)};
    probe.start(setpriv, setprivArgs + arguments);
    return finished(probe, run);
}

} // namespace

void openPathForOthers(const QString& path)
{
    // From the path up to the temporary folder, which is open to all already.
    const QString top = QDir::tempPath();
    // For /tmp/a/b/file with /tmp as the temporary folder, this visits file, b and a, then stops.
    // A path that does not begin with the temporary folder is left alone.
    for (QString dir = QFileInfo(path).absoluteFilePath(); dir.startsWith(top) && dir != top;
         dir = QFileInfo(dir).path()) {
        struct stat status {};
        const QByteArray name = QFile::encodeName(dir);
        // Only folders change, and bits are only added: 0700 becomes 0705, while the file at the
        // end keeps its mode.
        if (::stat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            ::chmod(name.constData(), (status.st_mode & 07777) | S_IXOTH | S_IROTH);
    }
}

} // namespace keywarden::testing
