/*
 * Ends the process immediately: TerminateProcess on Windows, then _exit(0).
 */
#include "Platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

void TerminateCurrentProcess()
{
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 0);
#endif
    _exit(0);
}
