// SPDX-License-Identifier: MIT
// The start-up floor: a bare Qt program that shows one window of the access window's size with
// one label and one line edit, and nothing else.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(527, 303);
    QLabel label(QStringLiteral("Password"), &window);
    label.setGeometry(16, 16, 120, 20);
    QLineEdit edit(&window);
    edit.setGeometry(16, 44, 200, 24);
    edit.setFocus();
    window.show();
    return QApplication::exec();
}
