// The reference for bench-startup: the least a Qt widget program does to show a dialog.
#include <QApplication>
#include <QDialog>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("bare"));
    dialog.show();
    return app.exec();
}
