// A bare Qt window, for what the photo frame's own memory is measured
// against: the same toolkit, a black 500x700 window with a menu bar and a
// label, and nothing else.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.menuBar()->addMenu(QStringLiteral("File"));
    auto *label = new QLabel(QStringLiteral("bare"));
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::black);
    label->setPalette(palette);
    label->setAutoFillBackground(true);
    window.setCentralWidget(label);
    window.setGeometry(40, 40, 500, 700);
    window.show();
    return app.exec();
}
