// SIGPIPE in the processes that the launcher starts on Linux. A started process inherits
// an ignored SIGPIPE; the launcher ignores it from its first converter run on, so that the
// converter outlives the pipes it writes to. Every other program it starts gets SIGPIPE
// back at its default through these spawn attributes. Any thread.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace platform::posix {

// Attributes that start the process with SIGPIPE at its default; destroy them after the
// spawn. A system error number, or 0.
inline int init_default_sigpipe(posix_spawnattr_t& attributes) {
    int rc = posix_spawnattr_init(&attributes);
    if (rc != 0) return rc;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) posix_spawnattr_destroy(&attributes);
    return rc;
}

}  // namespace platform::posix
