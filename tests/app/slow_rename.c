/* Preloaded (LD_PRELOAD) into the launcher by the window tests to hold up its own swap.

   A rename whose source path ends in ".new" (the swap's second rename, "<exe>.new" to
   "<exe>") first leaves a marker file, named by SLOW_RENAME_MARKER and holding the source
   path, and then waits SLOW_RENAME_SECONDS (3 by default) before it renames. Every other
   rename, and every rename when SLOW_RENAME_MARKER is unset, goes straight to libc.

   rename, renameat and renameat2 are covered: the launcher calls ::rename, and libstdc++'s
   std::filesystem::rename calls it too. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*rename_fn)(const char*, const char*);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned int);

static rename_fn real_rename(void) {
    static rename_fn fn;
    if (!fn) fn = (rename_fn)dlsym(RTLD_NEXT, "rename");
    return fn;
}

static int held_up(const char* from) {
    const char* marker = getenv("SLOW_RENAME_MARKER");
    size_t n = from ? strlen(from) : 0;
    return marker && *marker && n >= 4 && strcmp(from + n - 4, ".new") == 0;
}

static void mark_and_wait(const char* from) {
    const int saved_errno = errno;
    const char* marker = getenv("SLOW_RENAME_MARKER");
    /* Written whole under a temporary name, so that the marker never shows half a path. */
    char part[4096];
    if (snprintf(part, sizeof part, "%s.part", marker) < (int)sizeof part) {
        int fd = open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            size_t done = 0, size = strlen(from);
            while (done < size) {
                ssize_t w = write(fd, from + done, size - done);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) break;
                done += (size_t)w;
            }
            close(fd);
            real_rename()(part, marker);
        }
    }
    const char* text = getenv("SLOW_RENAME_SECONDS");
    double seconds = text && *text ? strtod(text, NULL) : 3.0;
    if (seconds > 0) {
        struct timespec left = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    errno = saved_errno;
}

int rename(const char* from, const char* to) {
    if (!real_rename()) {
        errno = ENOSYS;
        return -1;
    }
    if (held_up(from)) mark_and_wait(from);
    return real_rename()(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static renameat_fn real;
    if (!real) real = (renameat_fn)dlsym(RTLD_NEXT, "renameat");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    if (held_up(from)) mark_and_wait(from);
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static renameat2_fn real;
    if (!real) real = (renameat2_fn)dlsym(RTLD_NEXT, "renameat2");
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    if (held_up(from)) mark_and_wait(from);
    return real(from_dir, from, to_dir, to, flags);
}
