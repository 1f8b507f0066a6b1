// SPDX-License-Identifier: MIT
#include "runtime_folder.h"

#include <QString>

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
    // Qt takes only an absolute XDG_RUNTIME_DIR, as the base-directory rules say.
    if (qgetenv("XDG_RUNTIME_DIR").startsWith('/'))
        return;
    held_ = true;
    if (qEnvironmentVariableIsSet("TMPDIR"))
        tmpdir_ = qgetenv("TMPDIR");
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
}

} // namespace keywarden
