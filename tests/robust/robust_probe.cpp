// SPDX-License-Identifier: MIT
// Runs one step of the program outside a test, so that a test can run it as another user, watch
// its memory or give up on it when it blocks:
//   robust_probe notes                 reads loading.dlc from the current directory
//   robust_probe uid                   prints the user it runs as ("uid 65534")
//   robust_probe settings DIR...       takes in the access password setting from these folders
//   robust_probe settings-system DIR   the same, from a system-wide configuration folder
//   robust_probe settings-peak DIR     the same, and prints by how many KiB the peak memory grew
//   robust_probe settings-repeat N DIR takes it in N times; prints how often each outcome came
// Prints "ok" and ends with 0, or prints the error's message and ends with 1.

#include "base/error.h"
#include "notes/notes_file.h"
#include "setting/access_password.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

namespace {

using keywarden::AccessPasswordDigest;

QList<AccessPasswordDigest::ConfigDir> userDirs(const QStringList& paths, bool systemWide = false)
{
    QList<AccessPasswordDigest::ConfigDir> dirs;
    for (const QString& dir : paths)
        dirs.append({dir, systemWide});
    return dirs;
}

// The process's peak resident memory so far, in KiB.
long long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The outcome of one take-in, with the folder's path left out so that outcomes can be counted.
QString outcome(const QString& dir)
{
    try {
        return QStringLiteral("ok %1").arg(
            int(AccessPasswordDigest::fromConfigDirs(userDirs({dir})).isSet()));
    } catch (const keywarden::Error& error) {
        return QString(error.message()).replace(dir, QStringLiteral("DIR"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    try {
        if (args.value(0) == QLatin1String("uid")) {
            std::printf("uid %u\n", unsigned(::geteuid()));
        } else if (args.value(0) == QLatin1String("settings-system")) {
            const auto digest = AccessPasswordDigest::fromConfigDirs(userDirs(args.mid(1), true));
            std::printf("ok %d\n", int(digest.isSet()));
        } else if (args.value(0) == QLatin1String("notes")) {
            keywarden::NotesFile notes(keywarden::NotesFile::name);
            const QString text = notes.read(notes.length());
            std::printf("ok %lld\n", static_cast<long long>(text.size()));
        } else if (args.value(0) == QLatin1String("settings")) {
            const auto digest = AccessPasswordDigest::fromConfigDirs(userDirs(args.mid(1)));
            std::printf("ok %d\n", int(digest.isSet()));
        } else if (args.value(0) == QLatin1String("settings-peak")) {
            const long long before = peakKiB();
            QString said = outcome(args.value(1));
            std::printf("peak grew by %lld KiB: %s\n", peakKiB() - before, qPrintable(said));
        } else if (args.value(0) == QLatin1String("settings-repeat")) {
            QMap<QString, int> outcomes;
            for (int i = args.value(1).toInt(); i > 0; --i)
                ++outcomes[outcome(args.value(2))];
            for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
                std::printf("%d\t%s\n", it.value(), qPrintable(it.key()));
        } else {
            std::fputs("usage: robust_probe uid | notes | settings DIR... | settings-system DIR | "
                       "settings-peak DIR | "
                       "settings-repeat N DIR\n",
                       stderr);
            return 2;
        }
    } catch (const keywarden::Error& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
    return 0;
}
