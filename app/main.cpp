#include "app/application.h"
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
    QApplication app(argc, argv);

    keywarden::Shell shell;
    shell.dispatch([&] {
        keywarden::setUpApplication(app);
        shell.start();
    });
    return QApplication::exec();
}
