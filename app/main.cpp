#include "app/application.h"
#include "app/shell.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    keywarden::Shell shell;
    shell.dispatch([&] {
        keywarden::setUpApplication(app);
        shell.start();
    });
    return QApplication::exec();
}
