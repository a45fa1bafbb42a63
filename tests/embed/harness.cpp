#include "harness.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <php_embed.h>
#include <php_variables.h>
#include <zend_observer.h>

#include "harness_arginfo.h"
#include "engine/norvphp_firewall.h"

// The extension's zend_extension record, linked in from its objects.
extern "C" zend_extension zend_extension_entry;

namespace pallix_embed {

namespace {

EngineOptions g_options;
// A bailout or exit() leaves the engine's request memory unreachable: its own allocator frees it
// wholesale, but tests run with the allocator off, so the leak check would report it.
bool g_request_ended_early = false;
std::map<std::string, TestFunction> g_functions;
// The request being run, for the phase callbacks and the server variables.
const RequestSetup* g_setup = nullptr;
std::string* g_output = nullptr;

void call_phase(const std::function<void()> RequestSetup::*phase) {
    if (g_setup && g_setup->*phase)
        (g_setup->*phase)();
}

zend_result harness_rinit(INIT_FUNC_ARGS) {
    NorvPHP::firewall("test RINIT", [] { call_phase(&RequestSetup::after_rinit); });
    return SUCCESS;
}

zend_result harness_rshutdown(SHUTDOWN_FUNC_ARGS) {
    NorvPHP::firewall("test RSHUTDOWN", [] { call_phase(&RequestSetup::before_rshutdown); });
    return SUCCESS;
}

zend_module_entry harness_module = {
    STANDARD_MODULE_HEADER,
    "pallix_embed_harness",
    ext_functions,
    nullptr,
    nullptr,
    harness_rinit,
    harness_rshutdown,
    nullptr,
    "1",
    STANDARD_MODULE_PROPERTIES,
};

int harness_startup(zend_extension*) { return zend_startup_module(&harness_module); }

void harness_activate() {
    NorvPHP::firewall("test activate", [] { call_phase(&RequestSetup::after_activate); });
}

void harness_deactivate() {
    NorvPHP::firewall("test deactivate", [] { call_phase(&RequestSetup::after_deactivate); });
}

// Registered after the extension's record: the engine runs its handlers after the extension's.
zend_extension harness_extension = {
    const_cast<char*>("pallix embed harness"), const_cast<char*>("1"), const_cast<char*>("tests"),
    const_cast<char*>(""), const_cast<char*>(""),
    harness_startup, nullptr, harness_activate, harness_deactivate,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
};

// Runs where the engine reads its configuration, before it loads zend_extensions.
void harness_ini_defaults(HashTable* configuration) {
    for (const auto& [name, value] : g_options.ini) {
        zval text;
        ZVAL_NEW_STR(&text, zend_string_init(value.data(), value.size(), 1));
        zend_hash_str_update(configuration, name.data(), name.size(), &text);
    }
    for (const std::string& path : g_options.zend_extensions)
        if (zend_load_extension(path.c_str()) != SUCCESS)
            fprintf(stderr, "the zend_extension %s did not load\n", path.c_str());
    if (g_options.load_extension)
        zend_register_extension(&zend_extension_entry, nullptr);
    zend_register_extension(&harness_extension, nullptr);
}

void harness_server_variables(zval* track_vars) {
    if (!g_setup)
        return;
    for (const auto& [name, value] : g_setup->server)
        php_register_variable_safe(const_cast<char*>(name.c_str()), value.data(), value.size(), track_vars);
}

size_t harness_write(const char* text, size_t length) {
    if (g_output)
        g_output->append(text, length);
    return length;
}

std::string describe(zend_object* exception) {
    zval rv;
    zval* message = zend_read_property_ex(zend_get_exception_base(exception), exception,
                                          ZSTR_KNOWN(ZEND_STR_MESSAGE), 1, &rv);
    std::string text = ZSTR_VAL(exception->ce->name);
    text += ": ";
    if (message && Z_TYPE_P(message) == IS_STRING)
        text.append(Z_STRVAL_P(message), Z_STRLEN_P(message));
    return text;
}

}  // namespace

__attribute__((weak)) void configure(EngineOptions&) {}

const EngineOptions& engine_options() { return g_options; }

void define_function(const std::string& name, TestFunction function) {
    g_functions[name] = std::move(function);
}

Request::Request(RequestSetup setup) : setup_(std::move(setup)) {
    g_setup = &setup_;
    SG(request_info).request_method = setup_.method.c_str();
    SG(request_info).query_string = setup_.query_string.empty() ? nullptr : setup_.query_string.data();
    open_ = php_request_startup() == SUCCESS;
    EXPECT_TRUE(open_) << "php_request_startup failed";
}

Request::~Request() { end(); }

void Request::end() {
    if (!open_)
        return;
    open_ = false;
    php_request_shutdown(nullptr);
    SG(request_info).request_method = nullptr;
    SG(request_info).query_string = nullptr;
    g_setup = nullptr;
}

Outcome Request::run(std::string_view php) {
    static std::atomic<unsigned> runs{0};
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
        ("pallix-embed-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + ".php");
    {
        std::ofstream file(path, std::ios::binary);
        file << "<?php " << php;  // no line break: line numbers stay those of the code
    }
    Outcome outcome = run_file(path.string());
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return outcome;
}

// Compiles and runs the file as the engine's own script runner does, but looks at an uncaught
// exception before reporting it. After a bailout the op array is left to the request's end: the
// engine still walks the frames that point into it.
Outcome Request::run_file(const std::string& path) {
    Outcome outcome;
    if (!open_ || over_) {
        ADD_FAILURE() << "run() on a request that has ended";
        return outcome;
    }
    g_output = &outcome.output;
    zend_file_handle handle;
    zend_stream_init_filename(&handle, path.c_str());
    zend_op_array* volatile op_array = nullptr;
    zend_try {
        op_array = zend_compile_file(&handle, ZEND_REQUIRE);
        if (op_array != nullptr) {
            zend_execute(op_array, nullptr);
            zend_exception_restore();
        }
    }
    zend_catch { outcome.bailed_out = true; }
    zend_end_try();
    // After a bailout the engine's request shutdown first ends the calls still observed; a
    // test looks at the request between the two, so that step is taken here.
    if (outcome.bailed_out)
        zend_observer_fcall_end_all();
    zend_destroy_file_handle(&handle);
    if (!outcome.bailed_out && EG(exception)) {
        if (zend_is_unwind_exit(EG(exception)))
            outcome.exited = true;
        else
            outcome.uncaught = describe(EG(exception));
        zend_clear_exception();
    }
    if (!outcome.bailed_out && op_array != nullptr) {
        zend_destroy_static_vars(op_array);
        destroy_op_array(op_array);
        efree_size(op_array, sizeof(zend_op_array));
    }
    php_output_end_all();
    g_output = nullptr;
    over_ = outcome.bailed_out || outcome.exited;
    g_request_ended_early |= over_;
    return outcome;
}

bool start_engine(int argc, char** argv) {
    configure(g_options);
    php_embed_module.name = const_cast<char*>(g_options.sapi_name.c_str());
    php_embed_module.php_ini_ignore = 1;
    php_embed_module.ini_defaults = harness_ini_defaults;
    php_embed_module.register_server_variables = harness_server_variables;
    php_embed_module.ub_write = harness_write;
    if (php_embed_init(argc, argv) != SUCCESS) {
        fprintf(stderr, "the embedded engine did not start\n");
        return false;
    }
    // php_embed_init leaves a request open; each test opens its own.
    php_request_shutdown(nullptr);
    return true;
}

void stop_engine() {
    php_request_startup();
    php_embed_shutdown();
}

}  // namespace pallix_embed

// Asked by the leak checker of a sanitizer build before it checks.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return pallix_embed::g_request_ended_early ? 1 : 0;
}

// The harness's PHP function: dispatches to the registered test callback.
ZEND_FUNCTION(pallix_test_call) {
    NorvPHP::firewall("pallix_test_call", [&] {
        zend_string* name = nullptr;
        zval* args = nullptr;
        uint32_t count = 0;
        ZEND_PARSE_PARAMETERS_START(1, -1)
            Z_PARAM_STR(name)
            Z_PARAM_VARIADIC('*', args, count)
        ZEND_PARSE_PARAMETERS_END();
        auto function = pallix_embed::g_functions.find(std::string(ZSTR_VAL(name), ZSTR_LEN(name)));
        if (function == pallix_embed::g_functions.end()) {
            zend_throw_error(nullptr, "No test function %s", ZSTR_VAL(name));
            return;
        }
        function->second(args, count, return_value);
    });
}
