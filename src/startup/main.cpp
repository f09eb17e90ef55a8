#include "platform/platform.h"
#include "startup/startup.h"

int main() {
    // Worker threads are never joined and may still be inside a library call (a download,
    // a folder listing). The process ends with them wherever they are, without exit-time
    // handlers, so that no library's global clean-up runs underneath them.
    platform::end_process(launcher_main());
}
