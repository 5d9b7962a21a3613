#include <QApplication>

#include "Platform.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.exec();
    TerminateCurrentProcess();
}
