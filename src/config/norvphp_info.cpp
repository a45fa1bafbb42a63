/*
 * Implements pallixinfo(): the PHP function prepares the return value and an output buffer, then
 * exec() runs the local part, info(), and the daemon part, connection(), as the flags ask. Both
 * parts send their facts through a Report, which drops whatever the flags leave out, so neither
 * has to test the output mode for each fact. The daemon part drives a Connector through its calls
 * in a fixed order, and a YException from any of them becomes the failure report. Unless an array
 * was asked for, the return value carries the outcome as a boolean.
 */
#include "config/norvphp_info.h"

#include <exception>

#include <fmt/format.h>
#include <google/protobuf/stubs/common.h>
#include <zmq.h>

#include "YException.h"
#include "YLogger.h"
#include "config/lib/norvphp_config.h"
#include "core/norvphp_feature.h"
#include "core/norvphp_globals.h"
#include "config/lib/norvphp_info_round_trip.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_version.h"
#include "pallix/rpc/config/v1/config.rpc.h"
#include "pallix/transport/Client.h"

#include "norvphp_info_arginfo.h"

namespace Pallix {

namespace {

namespace config = pallix::rpc::config::v1;

// Rows when printing, keys when returning an array; both when both are asked for.
class Report {
public:
    // Without the ARRAY flag the array pointer is null and every key() does nothing. With it, the
    // zval must already be an initialised array, which pallixinfo() sees to before exec().
    Report(zend_long flags, zval* array)
        : print_((flags & Info::PRINT) != 0), array_((flags & Info::ARRAY) != 0 ? array : nullptr) {}

    void header(const char* label, const std::string& value) const {
        if (print_)
            php_info_print_table_header(2, label, value.c_str());
    }
    void row(const char* label, const std::string& value) const {
        if (print_)
            php_info_print_table_row(2, label, value.c_str());
    }
    // Values need the exact type of an overload: a bare string literal would convert to bool
    // rather than std::string, and a uint32_t would be ambiguous. Hence the std::string and
    // zend_long conversions at the calls.
    void key(std::string_view key, const std::string& value) const {
        if (array_)
            add_assoc_stringl_ex(array_, key.data(), key.size(), value.data(), value.size());
    }
    void key(std::string_view key, zend_long value) const {
        if (array_)
            add_assoc_long_ex(array_, key.data(), key.size(), value);
    }
    void key(std::string_view key, bool value) const {
        if (array_)
            add_assoc_bool_ex(array_, key.data(), key.size(), value);
    }
    void key(std::string_view key, double value) const {
        if (array_)
            add_assoc_double_ex(array_, key.data(), key.size(), value);
    }
    bool printing() const { return print_; }
    bool filling() const { return array_ != nullptr; }

private:
    bool print_;
    zval* array_;
};

std::string version_text(int major, int minor, int patch) { return fmt::format("{}.{}.{}", major, minor, patch); }

// The result without the array flag: whether the connection check succeeded.
void set_result(zend_long flags, zval* return_value, bool ok) {
    // With the ARRAY flag return_value holds the array being filled, and a boolean would overwrite
    // it.
    if ((flags & Info::ARRAY) == 0)
        ZVAL_BOOL(return_value, ok);
}

// Prints and stores the same error text, so that table and array agree on the cause.
void report_failure(const Report& report, zend_long flags, zval* return_value, const std::string& text) {
    report.header("Daemon connection", "FAIL");
    report.row("Daemon error", text);
    report.key("daemon_connection", false);
    report.key("daemon_error", text);
    set_result(flags, return_value, false);
}

}  // namespace

// Nonzero for SAPIs that want plain text, such as the command line; the others get an HTML page.
bool Info::info_as_text() { return sapi_module.phpinfo_as_text != 0; }

void Info::write(std::string_view text) { php_output_write(text.data(), text.size()); }

void Info::exec(zend_long flags, zval* return_value) {
    // Without PRINT no page frame is written. Flags 0 run only the connection check, 2 fills the
    // array and checks, 6 fills the array without the check, and 4 alone does neither.
    if ((flags & PRINT) == 0) {
        if ((flags & ARRAY) != 0)
            info(flags, return_value);
        if ((flags & NO_PING) == 0)
            connection(flags, return_value);
        return;
    }
    if (info_as_text())
        write("pallixinfo()");
    else
        php_print_info_htmlhead();
    php_info_print_table_start();
    info(flags, return_value);
    if ((flags & NO_PING) == 0)
        connection(flags, return_value);
    php_info_print_table_end();
    // Closes the tags that php_print_info_htmlhead() left open, so the condition has to match the
    // one above.
    if (!info_as_text())
        write("</div></body></html>");
}

void Info::info(zend_long flags, zval* return_value) {
    const Report report(flags, return_value);
    report.header("Pallix version", NorvPHP::kVersion);
    report.key("version", std::string(NorvPHP::kVersion));
    report.row("Build hash", PALLIX_BUILD_TAG);
    report.key("build_hash", std::string(PALLIX_BUILD_TAG));
    report.row("norv-rpc API", fmt::format("{}", NorvPHP::kRpcApiVersion));
    report.key("norvrpc_api", static_cast<zend_long>(NorvPHP::kRpcApiVersion));
    const char* uri = NORVPHP_G(daemon_uri);
    const std::string endpoint = NorvPHP::is_set(uri) ? uri : "<none>";
    report.row("Daemon REQ/REP endpoint", endpoint);
    report.key("daemon_uri", endpoint);
    const std::string zmq_compiled = version_text(ZMQ_VERSION_MAJOR, ZMQ_VERSION_MINOR, ZMQ_VERSION_PATCH);
    report.row("ZeroMQ (compiled)", zmq_compiled);
    report.key("zeromq_compiled", zmq_compiled);
    int major = 0, minor = 0, patch = 0;
    // Asked of the loaded library, which may differ from the headers this was compiled against.
    zmq_version(&major, &minor, &patch);
    const std::string zmq_runtime = version_text(major, minor, patch);
    report.row("ZeroMQ (runtime)", zmq_runtime);
    report.key("zeromq_runtime", zmq_runtime);
    // The macro packs three decimal fields: 3021012 gives 3, then 3021 % 1000 = 21, then 12, shown
    // as 3.21.12.
    const std::string protobuf = version_text(GOOGLE_PROTOBUF_VERSION / 1000000, GOOGLE_PROTOBUF_VERSION / 1000 % 1000,
                                              GOOGLE_PROTOBUF_VERSION % 1000);
    report.row("Protocol Buffers (compiled)", protobuf);
    report.key("protobuf_compiled", protobuf);
    // The store is looked up only where the extension is enabled, and the lookup may still yield
    // null. The array then has no "config_id" key, while the table says why.
    NorvPHP::Config* store = NORVPHP_G(enabled) ? NorvPHP::Config::instance() : nullptr;
    if (store) {
        const uint32_t id = store->id();
        report.row("Config ID", fmt::format("{}", id));
        report.key("config_id", static_cast<zend_long>(id));
    } else {
        report.row("Config ID", "not available for this SAPI");
    }
}

void Info::connection(zend_long flags, zval* return_value) {
    const Report report(flags, return_value);
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    pallix::transport::Client* client = globals ? globals->client() : nullptr;
    if (!client) {
        YLOG(YLogger::ERROR, "norv-rpc transport client is not initialized");
        if (report.printing()) {
            report.row("Daemon connection", "FAIL");
            report.row("Daemon error", "not initialized");
        } else if (report.filling()) {
            report.key("daemon_connection", false);
            report.key("daemon_error", std::string("not initialized"));
        } else {
            ZVAL_FALSE(return_value);
        }
        return;
    }
    Connector connector(*client);
    try {
        // A missing host name takes the same failure path as a failed call, before anything is
        // sent to the daemon.
        if (!NorvPHP::Globals::host_name())
            throw YException("cannot determine local hostname");
        // The ping has to come first: it sets the round-trip time that the two later calls average
        // into, and the negotiated API version.
        connector.ping();
        connector.get_uuid();
        connector.get_conf_id();
    } catch (const YException& e) {
        // Only YException ends up in the report; other exceptions pass on to run_pallixinfo(),
        // which logs them.
        report_failure(report, flags, return_value, e.what());
        return;
    }
    report.header("Daemon connection", "OK");
    report.key("daemon_connection", true);
    // A time that is not valid is left out of both table and array, without failing the check.
    if (RoundTrip::valid(connector.rtt())) {
        report.row("Round-trip time", RoundTrip::text(connector.rtt()));
        // Both parts become milliseconds: 1 s and 500000000 ns give 1000 + 500 = 1500.0.
        report.key("daemon_rtt_ms", connector.rtt().sec * 1000.0 + connector.rtt().nsec / 1e6);
    }
    report.row("Negotiated API version", fmt::format("{}", connector.api_version()));
    report.key("negotiated_api_version", static_cast<zend_long>(connector.api_version()));
    report.row("Daemon UUID", connector.uuid());
    report.key("daemon_uuid", connector.uuid());
    report.row("Daemon config ID", fmt::format("{}", connector.conf_id()));
    report.key("daemon_config_id", static_cast<zend_long>(connector.conf_id()));
    set_result(flags, return_value, true);
}

void Info::Connector::ping() {
    YTime::Timer timer;
    const pallix::rpc::Status status = client_.ping();
    if (status.code != pallix::rpc::Status::OK)
        throw YException(fmt::format("failed to connect to daemon: {}", status.message));
    // Sets the time instead of averaging it, so a new ping starts the measurement afresh. A failed
    // ping throws before this and leaves the old values.
    rtt_ = timer.stop();
    api_version_ = client_.api_version();
}

// One blocking ConfigService call, timed from before its stub is built to after its answer; the
// round-trip time becomes the mean of itself and this call's time.
template <typename Response, typename Call>
Response Info::Connector::timed_call(const char* failure, Call call) {
    YTime::Timer timer;
    const config::ConfigServiceStub stub(client_);
    Response response;
    const pallix::rpc::Status status = call(stub, response);
    if (status.code != pallix::rpc::Status::OK)
        throw YException(fmt::format("{}: {}", failure, status.message));
    // A running mean of two, so later calls weigh more: a ping of 4 ms, then calls of 2 ms and 1
    // ms give 3 ms and then 2 ms. A failed call has thrown by now and does not count.
    rtt_ = RoundTrip::average(rtt_, timer.stop());
    return response;
}

void Info::Connector::get_uuid() {
    // The UUID is copied out of the temporary response before that is destroyed at the end of the
    // statement.
    uuid_ = timed_call<config::GetUuidResponse>("failed to get daemon UUID", [](const auto& stub, auto& response) {
                return stub.GetUuid(config::GetUuidRequest(), response);
            }).uuid();
}

void Info::Connector::get_conf_id() {
    conf_id_ = timed_call<config::GetIdResponse>("failed to get config ID", [](const auto& stub, auto& response) {
                   return stub.GetId(config::GetIdRequest(), response);
               }).conf_id();
}

}  // namespace Pallix

namespace {

// Everything that owns memory lives and dies in here, so that nothing is left to unwind when
// closing the output buffer runs the outer output handlers (user code that may bail out).
void run_pallixinfo(zend_long flags, zval* return_value) noexcept {
    // No exception may leave this function: its caller is entered from the engine's C code, and
    // noexcept would end the process.
    try {
        Pallix::Info::exec(flags, return_value);
    } catch (const std::exception& e) {
        YLOG(YLogger::ERROR, "pallixinfo() failed: {}", e.what());
    } catch (...) {
        YLOG(YLogger::ERROR, "pallixinfo() failed");
    }
}

}  // namespace

ZEND_FUNCTION(pallixinfo) {
    zend_long flags = Pallix::Info::PRINT;
    ZEND_PARSE_PARAMETERS_START(0, 1)
        Z_PARAM_OPTIONAL
        Z_PARAM_LONG(flags)
    ZEND_PARSE_PARAMETERS_END();
    // Has to precede run_pallixinfo(), since the report adds keys to return_value without creating
    // the array.
    if ((flags & Pallix::Info::ARRAY) != 0)
        array_init(return_value);
    if ((flags & Pallix::Info::PRINT) != 0) {
        // The buffer collects the whole table; it is closed only after run_pallixinfo() has
        // returned and its objects are gone.
        php_output_start_default();
        run_pallixinfo(flags, return_value);
        php_output_end();
    } else {
        run_pallixinfo(flags, return_value);
    }
    // Still null when neither an array nor a check result was stored, as with PRINT and NO_PING
    // together; the call then returns true.
    if (Z_TYPE_P(return_value) == IS_NULL)
        ZVAL_TRUE(return_value);
}

// The function joins the module being started, which removes it again at its shutdown.
bool Pallix::Info::minit(int module_number) {
    // CONST_PERSISTENT keeps the constants beyond a single request, in step with the function
    // registered as MODULE_PERSISTENT below.
    REGISTER_LONG_CONSTANT("PALLIX_INFO_PING", PING, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("PALLIX_INFO_PRINT", PRINT, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("PALLIX_INFO_ARRAY", ARRAY, CONST_CS | CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("PALLIX_INFO_NO_PING", NO_PING, CONST_CS | CONST_PERSISTENT);
    return NorvPHP::register_functions(ext_functions, MODULE_PERSISTENT);
}
