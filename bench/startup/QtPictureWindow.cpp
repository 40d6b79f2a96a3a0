// The least a Qt Widgets program does to show the picture: one window holding a label with
// dogs018.jpg from the current folder, read by Qt and smoothly scaled to 320 x 240. startup.sh
// times it beside Project1 and feh, to tell Qt's own start-up from the program's.

#include <QApplication>
#include <QLabel>
#include <QPixmap>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QLabel window;
    window.setPixmap(QPixmap(QStringLiteral("dogs018.jpg"))
                         .scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    window.setFixedSize(320, 240);
    window.show();
    return QApplication::exec();
}
