#pragma once
// Engine-bound tests: a real PHP engine (Debian's libphp8.2-embed) started once per test process
// with the extension's code registered as its zend_extension, and requests that tests open, run
// PHP code in and close.
//
// A test file includes this header and uses pallix_embed::Request; it is added to a test binary
// with pallix_embed_test() in tests/embed/CMakeLists.txt. A binary that needs another SAPI name
// or other settings defines pallix_embed::configure().
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/norvphp_feature.h"
#include "engine/php_engine.h"

namespace pallix_embed {

struct EngineOptions {
    // The SAPI name the engine reports; "embed" keeps tracing off, a supported name such as
    // "cli-server" turns it on.
    std::string sapi_name = "embed";
    // System settings, as php.ini would give them.
    std::vector<std::pair<std::string, std::string>> ini;
    // Other zend_extensions (absolute paths), loaded before the extension as php.ini would.
    std::vector<std::string> zend_extensions;
    // Off for a baseline engine without the extension (benchmarks).
    bool load_extension = true;
};

// Called once before the engine starts; the default keeps the options as they are. A test
// binary may define its own (one definition per binary).
void configure(EngineOptions& options);

// The options the engine runs with.
const EngineOptions& engine_options();

// The type of a test's own feature T (constructed from the request), always on, with no module
// phases, for a request built with its own feature list.
template <typename T>
constexpr NorvPHP::FeatureType test_feature_type(std::string_view name) {
    return {name,
            [] { return true; },
            [](int, int) { return true; },
            [](int, int) {},
            [](int, int) { return true; },
            [](NorvPHP::Request& request) -> std::unique_ptr<NorvPHP::Feature> {
                return std::make_unique<T>(request);
            }};
}

// Starts the engine once for the process with the options of configure(); false when it did
// not start. stop_engine() shuts it down again. The test binaries' main() calls both.
bool start_engine(int argc, char** argv);
void stop_engine();

// A C++ callback that PHP code calls as pallix_test_call("name", ...$args); its return value
// is the function's result. It runs behind the firewall, as every engine entry point does.
using TestFunction = std::function<void(zval* args, uint32_t count, zval* return_value)>;
// Registered for the rest of the process; a name given again replaces the callback.
void define_function(const std::string& name, TestFunction function);

// One engine request. Phase callbacks run around the extension's own handlers: after_activate
// after its zend_extension activate, after_rinit after its RINIT, before_rshutdown before its
// RSHUTDOWN and after_deactivate after its deactivate.
struct RequestSetup {
    std::string method = "GET";
    // The query string, from which the engine fills $_GET.
    std::string query_string;
    // $_SERVER entries (strings), created when the engine creates $_SERVER.
    std::vector<std::pair<std::string, std::string>> server;
    std::function<void()> after_activate;
    std::function<void()> after_rinit;
    std::function<void()> before_rshutdown;
    std::function<void()> after_deactivate;
};

// What a piece of PHP code did.
struct Outcome {
    std::string output;     // what it wrote
    std::string uncaught;   // "Class: message" of an exception it left uncaught; empty if none
    bool bailed_out = false;  // it ended the request with a bailout (a fatal error)
    bool exited = false;      // it called exit()
};

class Request {
public:
    // Starts the request (the engine's activate and RINIT phases).
    explicit Request(RequestSetup setup = {});
    // Ends it (RSHUTDOWN and deactivate), if end() did not already.
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Runs PHP statements (no "<?php" tag) as the main script of a file, as a web server's SAPI
    // runs one: after a fatal error the script and its call frames stay until the request ends.
    // After a bailout or exit() the request only ends.
    Outcome run(std::string_view php);
    // Runs the PHP file at path in the same way.
    Outcome run_file(const std::string& path);
    // Ends the request now, so that a test can look at what the end did.
    void end();

private:
    RequestSetup setup_;
    bool open_ = false;
    bool over_ = false;
};

}  // namespace pallix_embed
