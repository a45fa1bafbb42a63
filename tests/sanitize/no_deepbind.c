/* Preloaded ahead of the sanitizer runtime by tests/sanitize/run.sh. The engine opens
 * zend_extensions with RTLD_DEEPBIND, which the AddressSanitizer runtime refuses (a library bound
 * deeply would call the C library's malloc past the sanitizer's); this dlopen() drops the flag and
 * hands on to the next dlopen(), the sanitizer's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

__attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    static void* (*next)(const char*, int) = NULL;
    if (next == NULL)
        next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    return next(file, mode & ~RTLD_DEEPBIND);
}
