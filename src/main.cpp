/*
 * Shows an empty 480 by 640 window and runs the event loop.
 */
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Vemora");
    window.resize(480, 640);
    window.show();
    return app.exec();
}
