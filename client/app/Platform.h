#pragma once

// Ends the current process at once with exit code 0: no destructors, no static clean-up.
[[noreturn]] void TerminateCurrentProcess();
