#include "traced_engine.h"

#include <filesystem>

#include "harness.h"

namespace traced_engine {

test_support::DevdProcess& devd() {
    static test_support::DevdProcess daemon;
    return daemon;
}

namespace {

// Inside the daemon's directory; made after the daemon, so removed before the daemon removes
// its (then empty) directory.
struct TraceDir {
    std::string path;
    ~TraceDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& trace_dir() {
    static TraceDir dir{std::filesystem::path(devd().config_path()).parent_path() / "traces"};
    return dir.path;
}

}  // namespace traced_engine

void pallix_embed::configure(EngineOptions& options) {
    traced_engine::devd().start(
        {"--trace-dir", traced_engine::trace_dir(), "--config", traced_engine::devd().config_path()});
    options.sapi_name = "cli-server";
    // Only a process's first trace escapes the frequency limit: one traced request per test.
    options.ini = {{"pallix.daemon_uri", traced_engine::devd().endpoint()},
                   {"pallix.node_name", "embed-node"},
                   {"pallix.codetracing.enable_request", "1"},
                   {"pallix.codetracing.max_freq", "3600"}};
}
