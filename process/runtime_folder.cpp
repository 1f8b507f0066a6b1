// SPDX-License-Identifier: MIT
#include "process/runtime_folder.h"

#include "base/environment.h"

#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace keywarden {
namespace {

QtMessageHandler previousHandler = nullptr;

bool aboutTheRuntimeFolder(const QString& message)
{
    return message.startsWith(QLatin1String("QStandardPaths: ")) &&
           (message.contains(QLatin1String("XDG_RUNTIME_DIR")) ||
            message.contains(QLatin1String("runtime directory")));
}

void withoutRuntimeFolderWarnings(QtMsgType type, const QMessageLogContext& context,
                                  const QString& message)
{
    if ((type == QtWarningMsg || type == QtCriticalMsg) && aboutTheRuntimeFolder(message))
        return;
    previousHandler(type, context, message);
}

} // namespace

NoRuntimeFolderMade::NoRuntimeFolderMade()
{
    // What Qt takes as it is: an absolute path (as the base-directory rules say) to a folder of
    // the user's own, mode 0700, no symbolic link. Anything else sends it to its fallback.
    const QByteArray given = environmentValue("XDG_RUNTIME_DIR");
    struct stat status {};
    const bool found = given.startsWith('/') && ::lstat(given.constData(), &status) == 0;
    if (found && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 07777) == 0700)
        return;
    held_ = true;
    // Qt would make a missing one: while it starts, it is told of none.
    if (given.startsWith('/') && !found) {
        runtimeDir_ = given;
        qunsetenv("XDG_RUNTIME_DIR");
    }
    if (const char* tmpdir = environmentValue("TMPDIR"))
        tmpdir_ = tmpdir;
    qputenv("TMPDIR", "/dev/null");
    previousHandler = qInstallMessageHandler(withoutRuntimeFolderWarnings);
}

NoRuntimeFolderMade::~NoRuntimeFolderMade()
{
    if (!held_)
        return;
    qInstallMessageHandler(previousHandler);
    if (tmpdir_)
        qputenv("TMPDIR", *tmpdir_);
    else
        qunsetenv("TMPDIR");
    if (runtimeDir_)
        qputenv("XDG_RUNTIME_DIR", *runtimeDir_);
}

} // namespace keywarden
