/* Linked into the project's own programs in a sanitizer build (the unit test suites, pallix-devd,
 * pallix-trace): each checks for leaks when it exits, and a leak fails the test that ran it. The
 * program's definition is found ahead of the preloaded one (leaks_off.c) that keeps the check off
 * in every other process. */
__attribute__((visibility("default"))) const char* __asan_default_options(void) { return "detect_leaks=1"; }
