// A fresh client process up to its first sign-in: prints the salt that sign-in would send.
#include <QApplication>

#include <cstdio>

#include "HashBase64.h"
#include "LoginDlg.h"
#include "Platform.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    LoginDlg login; // sets the live SDK up, as at start-up
    std::printf("%s\n", qPrintable(DrawSalt()));
    std::fflush(stdout);
    TerminateCurrentProcess();
}
