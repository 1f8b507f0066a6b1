// SPDX-License-Identifier: MIT
// Runs one step of the program outside a test, so that a test can run it as another user:
//   robust_probe notes            reads loading.dlc from the current directory
//   robust_probe settings DIR...  takes in the access password setting from these folders
// Prints "ok" and ends with 0, or prints the error's message and ends with 1.

#include "access/access_password.h"
#include "app/error.h"
#include "info/notes_file.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    try {
        if (args.value(0) == QLatin1String("notes")) {
            keywarden::NotesFile notes(keywarden::NotesFile::name);
            const QString text = notes.read(notes.length());
            std::printf("ok %lld\n", static_cast<long long>(text.size()));
        } else if (args.value(0) == QLatin1String("settings")) {
            const auto digest = keywarden::AccessPasswordDigest::fromConfigDirs(args.mid(1));
            std::printf("ok %d\n", int(digest.isSet()));
        } else {
            std::fputs("usage: robust_probe notes | settings DIR...\n", stderr);
            return 2;
        }
    } catch (const keywarden::Error& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
    return 0;
}
