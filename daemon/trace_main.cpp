// pallix-trace: prints a code trace that pallix-devd stored, in readable form.
#include <cstdio>
#include <string>

#include "TraceFiles.h"

int main(int argc, char** argv) {
    // With exactly one argument this branch means help was asked for, so the usage goes to stdout
    // with exit code 0; a wrong number of arguments sends it to stderr with 2.
    if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fputs("usage: pallix-trace FILE\n"
                   "FILE is a stored trace (NAME.trace, or any file of NAME.*, or NAME itself) of the\n"
                   "directory given to pallix-devd with --trace-dir.\n",
                   argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    pallix::devd::StoredTrace stored;
    std::string error;
    if (!pallix::devd::read_trace_files(argv[1], stored, error)) {
        std::fprintf(stderr, "pallix-trace: %s\n", error.c_str());
        return 1;
    }
    std::string text = pallix::devd::readable_trace(stored);
    // Written by length, so zero bytes in the text do not cut it short.
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
