// Runs one PHP script as a number of requests of the embedded engine, for instruction counts of
// the execution hook under callgrind: without the extension, with its hooks and no callback, or
// with a trivial callback on every list of the execution hook. php-cgi offers no way to register
// callbacks; this program reuses the engine-bound test harness to do it.
//
//   hooks_embed_bench none|hooks|callbacks REQUESTS SCRIPT [ZEND_EXTENSION...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "harness.h"
#include "hooks/norvphp_exec_handler.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"

namespace {

using NorvPHP::PhpFrame;
using NorvPHP::PhpFunction;

std::string_view g_variant;
std::vector<std::string> g_zend_extensions;
unsigned long g_calls = 0;

void register_trivial_callbacks() {
    NorvPHP::ExecHandler& exec = *NorvPHP::ExecHandler::instance();
    auto enter = [](PhpFrame&, PhpFunction& function) { g_calls += function.filtered; };
    auto leave = [](const PhpFrame&, PhpFunction& function) { g_calls += function.filtered; };
    exec.onEnterUserFunction(enter);
    exec.onReturnUserFunction(leave);
    exec.onLeaveUserFunction(leave);
    exec.onEnterInternalFunction(enter);
    exec.onLeaveInternalFunction(leave);
    for (const char* name : {"strlen", "htmlspecialchars"}) {
        exec.onEnterInternalFunction(name, enter);
        exec.onLeaveInternalFunction(name, leave);
    }
}

}  // namespace

void pallix_embed::configure(EngineOptions& options) {
    options.sapi_name = "cli-server";  // a traced SAPI
    options.load_extension = g_variant != "none";
    options.zend_extensions = g_zend_extensions;
    options.ini = {{"pallix.daemon_uri", "tcp://127.0.0.1:9"},
                   {"pallix.monitor.enable", "0"},
                   {"pallix.codetracing.enable", "0"},
                   {"opcache.enable", "1"},
                   {"opcache.enable_cli", "1"},
                   // The scripts are written just before the run: cache them all the same.
                   {"opcache.file_update_protection", "0"}};
}

int main(int argc, char** argv) {
    if (argc < 4 || (std::string_view(argv[1]) != "none" && std::string_view(argv[1]) != "hooks" &&
                     std::string_view(argv[1]) != "callbacks")) {
        fprintf(stderr, "usage: %s none|hooks|callbacks REQUESTS SCRIPT [ZEND_EXTENSION...]\n", argv[0]);
        return 2;
    }
    g_variant = argv[1];
    const int requests = atoi(argv[2]);
    const std::string script = argv[3];
    for (int i = 4; i < argc; ++i)
        g_zend_extensions.emplace_back(argv[i]);
    char* engine_argv[] = {argv[0], nullptr};
    if (!pallix_embed::start_engine(1, engine_argv))
        return 1;
    pallix_embed::RequestSetup setup;
    if (g_variant == "callbacks")
        setup.after_activate = register_trivial_callbacks;
    int failed = 0;
    for (int i = 0; i < requests; ++i) {
        pallix_embed::Request request(setup);
        const pallix_embed::Outcome outcome = request.run_file(script);
        fwrite(outcome.output.data(), 1, outcome.output.size(), stdout);
        if (outcome.bailed_out || !outcome.uncaught.empty()) {
            fprintf(stderr, "%s failed: %s\n", script.c_str(), outcome.uncaught.c_str());
            failed = 1;
        }
    }
    pallix_embed::stop_engine();
    return failed;
}
