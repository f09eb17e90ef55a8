#include <cstdio>
#include <cstdlib>

#include "startup/startup.h"

int main() {
    const int status = launcher_main();
    // Worker threads are never joined and may still be inside a library call (a download,
    // a folder listing). Ending here without exit-time handlers keeps those libraries' global
    // clean-up from running underneath them; the process ends with the threads wherever they are.
    std::fflush(nullptr);
    std::_Exit(status);
}
