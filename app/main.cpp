#include "app/shell.h"

#include <QApplication>

#include <sodium.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (sodium_init() < 0) {
        std::fputs("keywarden: the cryptography library cannot be initialised\n", stderr);
        return keywarden::Failed;
    }
    QApplication::setApplicationName(QStringLiteral("keywarden"));
    QApplication::setApplicationVersion(QStringLiteral(KEYWARDEN_VERSION));
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);

    keywarden::Shell shell;
    shell.dispatch([&shell] { shell.start(); });
    return QApplication::exec();
}
