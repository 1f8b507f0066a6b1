// SPDX-License-Identifier: MIT
// The like-for-like start-up floor: a plain Qt program, written by hand, with what the access
// window holds: two captioned frames, a 140 x 140 JPEG picture, twelve labels, two line edits
// (one masked), a check box and three push buttons, in two faces (PT Sans at 11 and 13 pixels),
// light text on black, 527 x 303 pixels. Only the window's own work is left to tell the two
// apart.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication app(argc, argv);
    if (argc != 2)
        return 64; // the picture's path

    QFont text(QStringLiteral("PT Sans"));
    text.setPixelSize(11);
    QFont heading(QStringLiteral("PT Sans"));
    heading.setPixelSize(13);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Like-for-like window"));
    window.setFont(text);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setFixedSize(527, 303);

    auto* profile = new QGroupBox(&window);
    profile->setGeometry(8, 0, 217, 289);
    auto* picture = new QLabel(profile);
    picture->setGeometry(40, 24, 140, 140);
    picture->setPixmap(QPixmap(QString::fromLocal8Bit(argv[1]), "JPG"));
    const char* lines[] = {"Name: Zephon_Rake", "Gender: Male", "Signature: Iron Lantern Saga: 8/5",
                           "Date of Database update:  21.08.11", "Number of Passwords: 3"};
    int top = 184;
    for (const char* line : lines) {
        auto* label = new QLabel(QString::fromLatin1(line), profile);
        label->setGeometry(16, top, 185, 17);
        top += 16;
    }

    auto* prompt = new QLabel(QStringLiteral("Input Password to access of user data:"), &window);
    prompt->setFont(heading);
    prompt->setGeometry(264, 16, 233, 17);
    auto* panel = new QGroupBox(QStringLiteral("Control Password:"), &window);
    panel->setGeometry(248, 40, 265, 145);
    auto* password = new QLineEdit(panel);
    password->setEchoMode(QLineEdit::Password);
    password->setMaxLength(20);
    password->setGeometry(72, 32, 177, 19);
    (new QLabel(QStringLiteral("Password:"), panel))->setGeometry(8, 32, 49, 17);
    (new QLabel(QStringLiteral("Other Nick:"), panel))->setGeometry(8, 72, 57, 17);
    auto* nick = new QLineEdit(QStringLiteral("Brindle"), panel);
    nick->setReadOnly(true);
    nick->setGeometry(72, 72, 177, 19);
    (new QCheckBox(QStringLiteral("Send Me E-Mail"), panel))->setGeometry(8, 112, 105, 17);

    int left = 248;
    for (const char* caption : {"OK", "Exit", "Help"}) {
        (new QPushButton(QString::fromLatin1(caption), &window))->setGeometry(left, 256, 73, 33);
        left += 94;
    }
    (new QLabel(QStringLiteral("Status:"), &window))->setGeometry(248, 200, 33, 17);
    (new QLabel(QStringLiteral("???"), &window))->setGeometry(288, 200, 225, 17);
    (new QLabel(QStringLiteral("Tryings left:"), &window))->setGeometry(248, 224, 57, 17);
    (new QLabel(QStringLiteral("3"), &window))->setGeometry(312, 224, 17, 17);

    password->setFocus();
    window.show();
    return QApplication::exec();
}
