/* Preloaded into every process of a sanitizer run (tests/sanitize/run.sh): leak detection is off
 * by default. The processes that are not the project's own (Debian's engine, php-fpm, php-cgi,
 * Apache, nginx, the Python interpreter) keep what they allocate for the process's life and free
 * it at exit only in part: a report of theirs would say nothing of this code. The engine-bound
 * suites (tests/embed) run inside that engine and keep the check off for the same reason. The
 * project's own programs turn it on with a definition of their own (leak_check.c). */
__attribute__((visibility("default"))) const char* __asan_default_options(void) { return "detect_leaks=0"; }
