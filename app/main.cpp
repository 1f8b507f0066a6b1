#include "app/application.h"
#include "app/session_bus.h"
#include "app/shell.h"

#include <QApplication>

int main(int argc, char** argv)
{
    keywarden::keepToGivenSessionBus();
    QApplication app(argc, argv);

    keywarden::Shell shell;
    shell.dispatch([&] {
        keywarden::setUpApplication(app);
        shell.start();
    });
    return QApplication::exec();
}
