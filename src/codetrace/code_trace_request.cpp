/*
 * Records what a PHP request does as binary records in one buffer, and reports them when a trace
 * was asked for. activate() registers hooks, rinit() decides whether to record, allocates the
 * buffer and writes the startup record, and rshutdown() closes the trace. An entry hook leaves the
 * address of its record in the frame; the leave hook reads it to tie the return to the call.
 * Records hold addresses of other records, functions and texts, so these must stay in place until
 * the report is done.
 */
#include "codetrace/code_trace_request.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "YLogger.h"
#include "code_trace_request_arginfo.h"
#include "codetrace/code_trace_upload.h"
#include "config/lib/norvphp_config.h"
#include "hooks/norvphp_error_handler.h"
#include "hooks/norvphp_exec_handler.h"
#include "engine/norvphp_firewall.h"
#include "core/norvphp_global_slot.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "core/norvphp_redact.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "queue/lib/norvphp_rpc_send.h"
#include "hooks/norvphp_sapi_handler.h"
#include "hooks/norvphp_sensitive.h"
#include "core/norvphp_super_globals.h"

namespace CT {

using NorvPHP::PhpFrame;
using NorvPHP::PhpFunction;

namespace {

// One slot index with two uses: on a function the slot holds the filter's cached verdict, on a
// frame the address of the call's record. It is negative until minit() has obtained it.
int g_function_slot = -1;
// minit() must take this slot before a request's constructor asks it for the shared data.
NorvPHP::GlobalSlot<SharedData> g_shared_slot;

// Repairs a limit below 1 in the module globals, for this and the later requests.
void repair_limit(zend_long& value, zend_long repaired, const char* message) {
    // 1 is the smallest value kept. A max_string_length of 0 becomes 48, and since value refers to
    // the module global, the next request finds 48 and logs nothing unless the setting has changed
    // again.
    if (value >= 1)
        return;
    value = repaired;
    YLOG(YLogger::WARNING, fmt::runtime(message), repaired);
}

// The array depth for a setting beyond what traces hold: they are cut there, said once per process
// (at start-up for the configured value).
[[gnu::cold, gnu::noinline]] int32_t deepest_array_depth(zend_long depth) {
    static bool said = false;
    // exchange() returns the old flag while setting it: false on the first call, which logs, and
    // true afterwards.
    if (!std::exchange(said, true))
        YLOG(YLogger::WARNING,
             "pallix.codetracing.max_array_depth {} is beyond the {} levels a trace holds; arrays are cut at {}",
             depth, MAX_ARRAY_DEPTH, MAX_ARRAY_DEPTH);
    return MAX_ARRAY_DEPTH;
}

// The array depth that traces can hold.
int32_t array_depth() {
    const zend_long depth = NORVPHP_G(codetracing.max_array_depth);
    // Values below 1 pass through unchanged; repair_limit() deals with them when a request is
    // constructed.
    if (depth <= MAX_ARRAY_DEPTH) [[likely]]
        return static_cast<int32_t>(depth);
    return deepest_array_depth(depth);
}

// The request's URI as the SAPI gives it, else the URL. Some SAPIs (CGI, FastCGI) give only the
// path there: the query string joins it, so that the URI names the request that was traced.
std::string request_uri(const std::string& url) {
    const char* uri = SG(request_info).request_uri;
    if (uri == nullptr)
        return url;
    std::string text = uri;
    const char* query = SG(request_info).query_string;
    // A URI "/a.php" with the query "x=1" becomes "/a.php?x=1". A URI that already has a question
    // mark is left alone, so that the query does not appear twice.
    if (query != nullptr && *query != '\0' && text.find('?') == std::string::npos)
        text.append("?").append(query);
    return text;
}

// The settings that records depend on (RecordOptions). Their handlers are wrapped at start-up so
// that every change (ini_set(), ini_restore(), a server's per-request values, the restore at a
// request's end) moves the generation on, and a tracer reads them again only then, not for
// every record. A setting whose handler is not the engine's own is read for every record.
uint64_t g_record_settings_generation = 1;
// Stays false when one of the settings is missing or has a foreign handler; options() then ignores
// its cached values.
bool g_record_settings_followed = false;

ZEND_INI_MH(OnUpdateRecordBool) {
    // Counted even if the engine's handler refuses the new value: the cost is one needless read of
    // the settings, while a missed change would leave records with old options.
    ++g_record_settings_generation;
    return OnUpdateBool(entry, new_value, mh_arg1, mh_arg2, mh_arg3, stage);
}

ZEND_INI_MH(OnUpdateRecordLong) {
    ++g_record_settings_generation;
    return OnUpdateLong(entry, new_value, mh_arg1, mh_arg2, mh_arg3, stage);
}

void follow_record_settings() {
    // These must be the settings that options() reads. One that is missing here would keep its old
    // value in the records after an ini_set().
    static constexpr std::string_view kNames[] = {
        "pallix.codetracing.trace_time",         "pallix.codetracing.trace_memory_usage",
        "pallix.codetracing.trace_source_lines", "pallix.codetracing.trace_arrays",
        "pallix.codetracing.max_string_length",  "pallix.codetracing.max_array_depth",
        "pallix.codetracing.max_array_elements"};
    bool followed = true;
    // An entry that already has one of the wrappers counts as followed, so running this a second
    // time changes no handler.
    for (std::string_view name : kNames) {
        auto* entry = static_cast<zend_ini_entry*>(zend_hash_str_find_ptr(EG(ini_directives), name.data(), name.size()));
        if (entry == nullptr)
            followed = false;
        else if (entry->on_modify == OnUpdateBool)
            entry->on_modify = OnUpdateRecordBool;
        else if (entry->on_modify == OnUpdateLong)
            entry->on_modify = OnUpdateRecordLong;
        else if (entry->on_modify != OnUpdateRecordBool && entry->on_modify != OnUpdateRecordLong)
            followed = false;
    }
    g_record_settings_followed = followed;
    // Options read under the earlier generation are thereby read again.
    ++g_record_settings_generation;
}

// An errno of 0 means that the failed call gave no cause; lack of memory is then reported.
std::string system_error_text() { return std::strerror(errno != 0 ? errno : ENOMEM); }

bool is_call_record(uint32_t type) {
    return type == static_cast<uint32_t>(CheckpointType::FUNCTION_CALL) ||
           type == static_cast<uint32_t>(CheckpointType::METHOD_CALL);
}

}  // namespace

// The views point at literals and stay valid. NONE, like a value outside the enum, gives an empty
// text.
std::string_view reason_text(Reason reason) {
    switch (reason) {
    case Reason::USER:
        return "user";
    case Reason::EVENT:
        return "event";
    case Reason::REQUEST:
        return "request";
    default:
        return "";
    }
}

// SharedData

SharedData::SharedData() : filter_(*this) {}

uint32_t SharedData::config_id() const {
    NorvPHP::Config* config = NorvPHP::Config::instance();
    return config != nullptr ? config->id() : 0;
}

YVariant SharedData::config_value(std::string_view name_space, std::string_view key) const {
    NorvPHP::Config* config = NorvPHP::Config::instance();
    return config != nullptr ? config->get_value(std::string(name_space), std::string(key)) : YVariant();
}

// False when there is no execution handler, so that nothing was reset.
bool SharedData::reset_internal_function_filters() {
    NorvPHP::ExecHandler* exec = NorvPHP::ExecHandler::instance();
    if (exec == nullptr)
        return false;
    exec->reset_internal_function_filters();
    return true;
}

// One record being written, with the log lines of a record that does not fit.
struct Request::Writer {
    // The hooks do not check whether the record could be started: they store their fields
    // regardless and learn from finish() whether it counts.
    Writer(Request& tracer, CheckpointType type) : tracer(tracer), cp(tracer.buffer_, type, &tracer.add_data_) {
        if (!cp.valid())
            YLOG(YLogger::WARNING, "Failed to create {} Code Trace checkpoint (buffer size {} bytes, allocated {} bytes)",
                 checkpoint_type_name(static_cast<uint32_t>(type)), tracer.buffer_.used(), tracer.buffer_.capacity());
    }
    // Writes the length; false (logged) when the record did not fit.
    bool finish() {
        if (!cp.valid())
            return false;
        if (cp.finish())
            return true;
        YLOG(YLogger::WARNING, "Failed to store {} Code Trace checkpoint (buffer size {} bytes, allocated {} bytes)",
             checkpoint_type_name(static_cast<uint32_t>(cp.type())), tracer.buffer_.used(),
             tracer.buffer_.capacity());
        return false;
    }

    Request& tracer;
    Checkpoint::Base cp;
};

// Process phases

bool Request::enabled() { return NORVPHP_G(codetracing.enable); }

bool Request::minit(int, int) {
    g_function_slot = NorvPHP::ExecHandler::get_php_function_resource_id();
    if (g_function_slot < 0) {
        YLOG(YLogger::ERROR, "Failed to obtain NorvPHP function resource ID");
        return false;
    }
    if (!g_shared_slot.take())
        return false;
    // Called for its warning alone, so that a configured depth beyond the limit is reported at
    // start-up and not during the first record.
    array_depth();
    // Looks the settings up by name, so the module's ini entries must be registered by now.
    follow_record_settings();
    return true;
}

void Request::mshutdown(int, int) {}

bool Request::register_php(int type, int) { return NorvPHP::register_functions(ext_functions, type); }

// Request phases

Request::Request(NorvPHP::Request& request) : request_(request), token_(request.token()) {
    request.set_tracer(this);
    // The limits are repaired before the first record, because options() copies them as they
    // stand.
    repair_limit(NORVPHP_G(codetracing.max_string_length), 48, "Code Trace maximum string length is set to {}");
    repair_limit(NORVPHP_G(codetracing.max_array_depth), 2, "Code Trace maximum array depth is set to {}");
    repair_limit(NORVPHP_G(codetracing.max_array_elements), 10, "Code Trace maximum array elements is set to to {}");
    options_.memory_usage = &engine_memory_usage;
    // The factory loads the filters before it hands the data over, so whoever gets it from the
    // slot finds them ready.
    shared_ = g_shared_slot.get(request.globals(), [] {
        auto shared = std::make_shared<SharedData>();
        shared->filter().load_filters();
        return shared;
    });
}

Request::~Request() {
    // Takes back the pointer set in the constructor, so that the request does not refer to a
    // destroyed tracer.
    request_.set_tracer(nullptr);
    release_engine_values();
}

bool Request::activate() {
    // Without shared data the feature still reports success; rinit() tests shared_ again and
    // leaves the request untraced.
    if (!shared_)
        return true;
    // The trace settings tested in this method decide on hooks once per activation: turning
    // trace_errors on later with ini_set() registers nothing for this request. The hooks may fire
    // before rinit(), and started_ keeps them from writing until then.
    if (NORVPHP_G(codetracing.trace_errors))
        NorvPHP::ErrorHandler::instance()->onError([this](int type, const char* file, unsigned int line, const char* message) {
            onPhpError(type, file, line, message);
        });
    NorvPHP::SapiHandler& sapi = *NorvPHP::SapiHandler::instance();
    if (NORVPHP_G(codetracing.trace_headers)) {
        sapi.onSapiHeader([this](sapi_header_struct* header, sapi_header_op_enum op, sapi_headers_struct* headers) {
            onSapiHeader(header, op, headers);
        });
        sapi.onSapiSendHeaders([this](sapi_headers_struct* headers) { onSapiSendHeaders(headers); });
    }
    if (NORVPHP_G(codetracing.trace_write)) {
        sapi.onSapiWrite([this](const char* data, unsigned long length) { onSapiWrite(data, length); });
        sapi.onSapiWriteEnd([this] { onSapiWriteEnd(); });
        sapi.onSapiFlush([this](void*) { onSapiFlush(); });
    }
    // Without patterns no function matches: every internal function of the process is judged at the
    // first request, and building its ident is most of that pass.
    NorvPHP::ExecHandler::instance()->onFilterInternalFunction([this](const PhpFunction& function) {
        const Filter& filter = shared_->filter();
        return filter.size() != 0 && filter.function_match(const_cast<PhpFunction&>(function).ident().view());
    });
    return shared_->filter().activate();
}

// Once the request is traced: every user call, and the internal functions that the filter
// traces, before any PHP code of the request runs.
void Request::follow_calls() {
    NorvPHP::ExecHandler& exec = *NorvPHP::ExecHandler::instance();
    // User functions are selected without a filter. Internal ones need the setting, the filtered
    // mark and a match; the mark is tested first, so unmarked functions do not reach the verdict
    // cache.
    exec.onSelectFunction([this](PhpFunction& function) {
        return !function.is_internal() ||
               (NORVPHP_G(codetracing.trace_internal_functions) && function.filtered && filterPhpFunction(function));
    });
    // Enter and leave hooks belong together: depth_ goes up in one and down in the other, and its
    // return to 0 marks the end of the script.
    exec.onEnterUserFunction([this](PhpFrame& frame, PhpFunction& function) { enterUser(frame, function); });
    exec.onLeaveUserFunction([this](const PhpFrame& frame, PhpFunction& function) { leaveUser(frame, function); });
    exec.onEnterInternalFunction([this](PhpFrame& frame, PhpFunction& function) { enterInternal(frame, function); });
    exec.onLeaveInternalFunction(
        [this](const PhpFrame& frame, PhpFunction& function) { leaveInternal(frame, function); });
}

// Returns true on each path, since a request that cannot be traced must still run.
bool Request::rinit(int, int) {
    // HEAD and OPTIONS requests (not activated, tracing switched off) are never traced.
    if (!activated() || !shared_ || !request_.tracing_enabled())
        return true;
    // Traced when a feature said at its activation that it may ask for a trace.
    trace_active_ = request_.trace_requests_expected();
    // Comes before the test of trace_active_ because a dump_data parameter can switch the flag on
    // where no feature expects a trace.
    if (NORVPHP_G(codetracing.enable_request))
        apply_dump_data();
    if (!trace_active_) {
        YLOG(YLogger::DEBUG, "Code Tracing is not active for this request");
        return true;
    }
    YLOG(YLogger::DEBUG, "Code Tracing is active for this request");
    // Without a buffer the request goes on untraced: later features still run their RINIT.
    if (!allocateBuffer() || !onStartup()) {
        // With the flag off, the hooks write nothing and a later unforced request_trace() is
        // ignored.
        trace_active_ = false;
        return true;
    }
    // Set after the startup record is written, so no hook registered in activate() can put a
    // record ahead of it.
    started_ = true;
    follow_calls();
    return true;
}

void Request::rshutdown(int, int) {
    if (started_ && trace_active_) {
        // The depth is still above 0 when the script ended without leaving its calls; left_call()
        // has then not written the script's end.
        if (depth_ > 0)
            onScriptEnd();
        // The shutdown record is written even without a reason, but report() needs both: a
        // complete trace and someone who asked for it.
        if (onShutdown() && reason_ != Reason::NONE)
            report();
    }
    started_ = false;
    // The copies and engine strings are let go after report(), since the records refer to them by
    // address.
    add_data_.clear();
    release_engine_values();
}

void Request::release_engine_values() {
    // Runs in rshutdown() and again in the destructor; resetting the pointer makes the second run
    // skip the table.
    if (event_texts_ != nullptr) {
        // Destroying the table drops its references to the event texts, which records point into.
        zend_array_destroy(event_texts_);
        event_texts_ = nullptr;
    }
    engine_texts_.clear();
}

// Trigger

void Request::apply_dump_data() {
    for (std::string_view global : {"_GET", "_POST"}) {
        ZVal value = NorvPHP::SuperGlobals::find(global, "dump_data");
        const zval* z = value.get();
        if (z == nullptr || Z_TYPE_P(z) != IS_STRING)
            continue;
        std::string_view text(Z_STRVAL_P(z), Z_STRLEN_P(z));
        // The text must be exactly "1" or "2". Anything else, such as "3", an empty string or an
        // array, is passed over, so a bad value in _GET still lets _POST decide.
        if (text == "1" || text == "2") {
            // Forced, because trace_active_ may still be false at this point of rinit().
            request_trace(Reason::REQUEST, true);
            return;
        }
    }
}

// A request that is ignored or suppressed counts as success; false means that the trace could not
// be announced.
bool Request::request_trace(Reason reason, bool force) {
    if (reason == Reason::NONE)
        return true;
    if (!force && !trace_active_) {
        YLOG(YLogger::DEBUG, "Code Trace request ignored; Code Tracing is not active");
        return true;
    }
    // A trace is already asked for, so neither the frequency limit nor the announcement is
    // repeated. The enum's order ranks the reasons: a greater one replaces the present one, a
    // smaller one leaves it.
    if (reason_ != Reason::NONE) {
        if (reason > reason_) {
            reason_ = reason;
            YLOG(YLogger::DEBUG, "Code Trace reason changed to more specific \"{}\"", reason_text(reason));
        }
        trace_active_ = true;
        return true;
    }
    const zend_long max_freq = NORVPHP_G(codetracing.max_freq);
    const YTime::Timestamp last = shared_ ? shared_->last_trace_time : YTime::Timestamp{};
    // A process that has not reported a trace yet is not limited (the monotonic clock's origin
    // is the host's start, not a trace).
    const bool traced_before = last != YTime::Timestamp{};
    if (max_freq > 0 && traced_before && last.nsec >= 0 && last.nsec < 1000000000) {
        const double interval = YTime::toSeconds(YTime::difference(request_.start_time(), last));
        // With max_freq 60 and a last trace 12.5 seconds before this request's start, 60 > 12.5
        // suppresses the trace; at exactly 60 seconds it goes ahead. The interval runs to the
        // request's start, not to the moment of the trigger.
        if (static_cast<double>(max_freq) > interval) {
            YLOG(YLogger::DEBUG, "Code Trace request suppressed - frequency {} seconds, current interval {} seconds",
                 max_freq, interval);
            return true;
        }
    }
    reason_ = reason;
    if (!request_.send_request_data()) {
        // Taken back so that a later trigger goes through the whole sequence again, not through
        // the branch for a trace already asked for.
        reason_ = Reason::NONE;
        return false;
    }
    NorvPHP::rpc::Queue* queue = NorvPHP::rpc::Queue::instance();
    if (queue == nullptr || !queue->initialised())
        return false;
    constexpr NorvPHP::rpc::SendTexts kTexts{"Failed to send CT_REQUESTED : no norv-rpc queue",
                                             "Failed to send CT_REQUESTED : {}"};
    if (!NorvPHP::rpc::note_send(kTexts, send_trace_requested(*queue, token_, reason), *queue))
        return false;
    YLOG(YLogger::DEBUG, "Code Trace requested; reason \"{}\"", reason_text(reason));
    // For a forced trigger from apply_dump_data() this is what makes rinit() go on to allocate the
    // buffer.
    trace_active_ = true;
    return true;
}

uint32_t Request::user_event(zend_string* text) {
    if (!started_ || !trace_active_ || !NORVPHP_G(codetracing.trace_events) || buffer_.overflow() || text == nullptr)
        return 0;
    // The table keeps a reference to each distinct text until release_engine_values(). An event
    // repeated with the same text finds its entry and adds no second one.
    if (event_texts_ == nullptr) {
        event_texts_ = zend_new_array(8);
    }
    zval* held = zend_hash_find(event_texts_, text);
    if (held == nullptr) {
        zval copy;
        ZVAL_STR_COPY(&copy, text);
        held = zend_hash_add_new(event_texts_, text, &copy);
        if (held == nullptr)
            return 0;
    }
    // The counter moves on after the record is complete. With 3 events written, a fourth that does
    // not fit leaves events_ at 3, and the next attempt uses 4 again.
    const uint32_t sequence = events_ + 1;
    Writer w(*this, CheckpointType::USER_EVENT);
    w.cp.store(Checkpoint::PART_TIME | Checkpoint::PART_MEMORY, options());
    // Points at the held string, not at the argument: an equal text passed later may be a
    // different string that is freed soon after the call.
    w.cp.put_text_ref(Z_STRVAL_P(held));
    w.cp.put_u32(sequence);
    if (!w.finish())
        return 0;
    events_ = sequence;
    return sequence;
}

uint32_t Request::user_event(std::string_view text) {
    zend_string* s = zend_string_init(text.data(), text.size(), false);
    const uint32_t sequence = user_event(s);
    // May be released at once: when the event was recorded, the table has its own reference to a
    // string with this text.
    zend_string_release(s);
    return sequence;
}

// Buffer and the records of the request's start and end

const RecordOptions& Request::options() {
    // Equal generations mean that no followed setting changed since the last read. The result
    // refers to the member itself, so a later read changes what a kept reference shows.
    if (options_generation_ == g_record_settings_generation && g_record_settings_followed) [[likely]]
        return options_;
    options_generation_ = g_record_settings_generation;
    options_.trace_time = NORVPHP_G(codetracing.trace_time);
    options_.trace_memory_usage = NORVPHP_G(codetracing.trace_memory_usage);
    options_.trace_source_lines = NORVPHP_G(codetracing.trace_source_lines);
    options_.trace_arrays = NORVPHP_G(codetracing.trace_arrays);
    options_.max_string_length = static_cast<int32_t>(NORVPHP_G(codetracing.max_string_length));
    options_.max_array_depth = array_depth();
    options_.max_array_elements = static_cast<int32_t>(NORVPHP_G(codetracing.max_array_elements));
    return options_;
}

// Records keep the returned pointer, so own_texts_ must not move its elements while it grows, nor
// lose them before the report.
const char* Request::own_text(std::string_view text) { return own_texts_.emplace_back(text).c_str(); }

bool Request::allocateBuffer() {
    // A reference, so a size that is too small is raised in the module global itself.
    zend_long& size = NORVPHP_G(codetracing.buffer_size);
    if (size < kMinBufferSize) {
        size = kMinBufferSize;
        YLOG(YLogger::DEBUG, "Forcing buffer size to 512KB");
    }
    // Cleared so that the warning below does not name an older error.
    errno = 0;
    if (!buffer_.resize(static_cast<size_t>(size))) {
        YLOG(YLogger::WARNING, "Cannot allocate buffer sized {}: {}", size, system_error_text());
        return false;
    }
    // The closing record always fits without moving the block, and with it every record
    // reference already written.
    buffer_.reserve_tail(kShutdownRecordSize);
    // The copies of what the records name grow with the trace, up to its size.
    add_data_.start(NORVPHP_G(codetracing.trace_source_lines), static_cast<size_t>(size));
    YLOG(YLogger::DEBUG, "Allocated Code Trace buffer {} bytes", size);
    return true;
}

bool Request::onStartup() {
    std::string url;
    // The first variable that is set wins, with a rewritten URL ahead of the plain one. One that
    // is set but empty also ends the search, and the fallbacks below then supply the URL.
    for (const char* name : {"HTTP_X_REWRITE_URL", "REQUEST_URI", "ORIG_PATH_INFO", "PHP_SELF"}) {
        if (char* value = zend_getenv != nullptr ? zend_getenv(name, std::strlen(name)) : nullptr) {
            url = value;
            // The engine's getenv hook returns a copy that the caller has to free.
            efree(value);
            break;
        }
    }
    if (url.empty()) {
        ZVal self = NorvPHP::SuperGlobals::find("_SERVER", "PHP_SELF");
        if (self.get() != nullptr && Z_TYPE_P(self.get()) == IS_STRING)
            url.assign(Z_STRVAL_P(self.get()), Z_STRLEN_P(self.get()));
        else if (SG(request_info).path_translated != nullptr)
            url = SG(request_info).path_translated;
    }
    std::string host = request_.host();
    // A Host header takes precedence over the host that the request knows.
    if (char* value = zend_getenv != nullptr ? zend_getenv("HTTP_HOST", sizeof("HTTP_HOST") - 1) : nullptr) {
        host = value;
        efree(value);
    }
    const NorvPHP::redact::Scrubber scrubber = NorvPHP::request_scrubber();
    // request_uri() gets the unscrubbed URL as its fallback, and its result is scrubbed here; url
    // itself follows on the next line.
    const char* uri = own_text(scrubber.url(request_uri(url)));
    url = scrubber.url(url);
    Writer w(*this, CheckpointType::STARTUP);
    w.cp.store(Checkpoint::PART_TIME | Checkpoint::PART_MEMORY, options());
    // The record holds references, not the characters, so the texts are kept through own_text().
    // Their order (URI, URL, host, method) is part of the record's layout.
    w.cp.put_text_ref(uri);
    w.cp.put_text_ref(own_text(url));
    w.cp.put_text_ref(own_text(host));
    w.cp.put_text_ref(own_text(request_.method()));
    return w.finish();
}

bool Request::onScriptEnd() {
    if (buffer_.overflow())
        return false;
    // The depth can return to 0 more than once, for example when the engine calls a shutdown
    // function after the main script. The flag limits the trace to one such record, and stays
    // false if the write failed.
    if (script_exited_)
        return true;
    Writer w(*this, CheckpointType::SCRIPT_EXIT);
    w.cp.store(Checkpoint::PART_TIME | Checkpoint::PART_MEMORY, options());
    script_exited_ = w.finish();
    return script_exited_;
}

bool Request::onShutdown() {
    if (!buffer_.has_storage())
        return false;
    // An overflowed trace is still closed. The state is noted before the reserved room is given
    // back below.
    if (buffer_.overflow()) {
        YLOG(YLogger::WARNING, "Code Trace buffer overflow at size {} bytes (allocated {} bytes)", buffer_.used(),
             buffer_.capacity());
        overflowed_ = true;
        YLOG(YLogger::DEBUG, "Required buffer size {} bytes (allocated {}) for TIME_SHUTDOWN checkpoint",
             buffer_.used() + kShutdownRecordSize, buffer_.capacity());
    }
    // Gives back the room set aside in allocateBuffer(), so that the closing record fits after
    // ordinary records have filled the rest. Done any earlier, other records could use it up.
    buffer_.release_tail();
    Writer w(*this, CheckpointType::SHUTDOWN);
    w.cp.store(Checkpoint::PART_TIME | Checkpoint::PART_MEMORY, options());
    return w.finish();
}

// Execution hook

bool Request::recording() const { return started_ && trace_active_ && request_.tracing_enabled(); }

void Request::enterUser(PhpFrame& frame, PhpFunction& function) {
    if (!recording())
        return;
    // Counted whether or not a record follows, since leaveUser() counts down under the same test.
    // Calls that the settings leave out thus do not unbalance the depth.
    ++depth_;
    // User code without a function name is the main script or an included file.
    if (function.name.get() != nullptr) {
        if (NORVPHP_G(codetracing.trace_user_functions))
            onPhpUserFunctionCall(frame, function);
    } else if (NORVPHP_G(codetracing.trace_includes)) {
        onPhpIncludeCall(frame, function);
    }
}

void Request::leaveUser(const PhpFrame& frame, PhpFunction& function) {
    if (!recording())
        return;
    if (function.name.get() != nullptr) {
        if (NORVPHP_G(codetracing.trace_user_functions))
            onPhpFunctionReturn(frame, function);
    } else if (NORVPHP_G(codetracing.trace_includes)) {
        onPhpIncludeReturn(frame, function);
    }
    // Comes after the return record, so that the script's end follows the return of the outermost
    // call.
    left_call();
}

void Request::left_call() {
    // A leave without a counted entry, as when recording was off at the entry, must not take the
    // depth below 0.
    if (depth_ > 0 && --depth_ == 0)
        onScriptEnd();
}

bool Request::filterPhpFunction(PhpFunction& function) {
    Filter& filter = shared_->filter();
    // The slot holds an encoded verdict in the form of a pointer; it is not an address to follow.
    const auto slot = reinterpret_cast<uintptr_t>(function.get_resource(g_function_slot));
    if (std::optional<bool> cached = filter.cached_verdict(slot))
        return *cached;
    // Matching needs the function's ident, so the verdict is stored and later calls are answered
    // from the slot.
    const bool match = filter.function_match(function.ident().view());
    function.set_resource(g_function_slot, reinterpret_cast<void*>(filter.verdict_slot(match)));
    return match;
}

void Request::enterInternal(PhpFrame& frame, PhpFunction& function) {
    if (!recording() || !NORVPHP_G(codetracing.trace_internal_functions) || !function.filtered ||
        !filterPhpFunction(function))
        return;
    // Counted after the filter, unlike user calls: an internal function that is not traced does
    // not change the depth, and leaveInternal() has to leave it out too.
    ++depth_;
    onPhpInternalFunctionCall(frame, function);
}

void Request::leaveInternal(const PhpFrame& frame, PhpFunction& function) {
    if (!recording() || !NORVPHP_G(codetracing.trace_internal_functions) || !function.filtered)
        return;
    const auto slot = reinterpret_cast<uintptr_t>(function.get_resource(g_function_slot));
    // Reads the verdict that the entry stored and does not judge anew. A missing verdict and a
    // negative one both differ from true, and neither was counted at the entry.
    if (shared_->filter().cached_verdict(slot) != std::optional<bool>(true))
        return;
    onPhpFunctionReturn(frame, function);
    left_call();
}

bool Request::onPhpUserFunctionCall(PhpFrame& frame, PhpFunction& function) {
    // The record stores the function's address, and a closure's function can be freed together
    // with its closure. Without a record the frame gets no address, so the return is left out as
    // well; the depth is counted all the same.
    if (function.fn_flags & (ZEND_ACC_CLOSURE | ZEND_ACC_CALL_VIA_TRAMPOLINE))
        return false;
    return write_call(frame, function);
}

bool Request::onPhpInternalFunctionCall(PhpFrame& frame, PhpFunction& function) {
    // Trampolines and functions made for one call may be freed before the upload reads them.
    if (function.fn_flags & (ZEND_ACC_CALL_VIA_TRAMPOLINE | ZEND_ACC_NEVER_CACHE))
        return false;
    return write_call(frame, function);
}

// The caller is the engine's frame below the call: an internal function that is not traced has
// no frame of ours, and a call it makes back into PHP code stands where the user code called it.
bool Request::set_caller_location(Checkpoint::Base& cp, const PhpFrame& frame) {
    const zend_execute_data* caller = frame.execute_data()->prev_execute_data;
    // Frames without a function are placeholders of the engine and have no line to give.
    while (caller != nullptr && caller->func == nullptr)
        caller = caller->prev_execute_data;
    uint32_t line = 0;
    // Also false when the nearest caller is internal code: it has neither file nor line, and the
    // callers of this method choose what to do.
    if (caller == nullptr || !ZEND_USER_CODE(caller->func->type) || !NorvPHP::line_of(*caller, line))
        return false;
    cp.set_location(engine_texts_.keep(caller->func->op_array.filename), line);
    return true;
}

// Writes the function, an optional object, the argument count and the arguments, in that order.
// The finished record's address goes into the frame, where the return looks for it.
[[gnu::flatten]] bool Request::write_call(PhpFrame& frame, PhpFunction& function) {
    if (buffer_.overflow() || frame.execute_data() == nullptr)
        return false;
    const RecordOptions& o = options();
    Writer w(*this, CheckpointType::FUNCTION_CALL);
    // A user function that the engine calls itself has no PHP caller, so its own file and line
    // stand in. An internal function in that position gets no location.
    if (!set_caller_location(w.cp, frame) && !function.is_internal())
        w.cp.set_location(engine_texts_.keep(function.file_name.get()), frame.line());
    w.cp.store(Checkpoint::PART_TIME | Checkpoint::PART_MEMORY | Checkpoint::PART_LOCATION, o);
    w.cp.put_function_ref(frame.execute_data()->func);
    if (NORVPHP_G(codetracing.trace_arguments)) {
        const zval* self = frame.this_value();
        if (self != nullptr && Z_TYPE_P(self) == IS_OBJECT) {
            // The type tells a reader that an object value precedes the argument count, so it
            // changes just where that object is written. With trace_arguments off, a method call
            // stays a FUNCTION_CALL.
            w.cp.set_type(CheckpointType::METHOD_CALL);
            Checkpoint::ArrayHelper helper;
            put_zval(w.cp, self, helper, o);
        }
        const zend_execute_data* call = frame.execute_data();
        // A reader takes as many values as the count says, so count and loop must agree. Frames of
        // included code pass no arguments and get 0.
        const bool has_args = frame.has(PhpFrame::VALID) && !frame.has(PhpFrame::CALL_CODE);
        w.cp.put_u32(has_args ? ZEND_CALL_NUM_ARGS(call) : 0);
        // An undefined argument is written as null and not left out, which keeps the later ones in
        // their positions.
        frame.for_each_call_arg(true, [&](zval* arg, bool sensitive) {
            // A fresh helper for each argument, so that one large array does not use up the
            // element budget of the next.
            Checkpoint::ArrayHelper helper;
            if (sensitive)
                // The value never enters the trace: only its wrapper's class is recorded.
                Checkpoint::put_object(w.cp, NorvPHP::SensitiveDataHandler::class_entry(), 0);
            else if (Z_TYPE_P(arg) == IS_UNDEF)
                Checkpoint::put_value_type(w.cp, ValueType::NUL);
            else
                put_zval(w.cp, arg, helper, o);
        });
    } else {
        // The count stays in the record when arguments are not traced, so its layout is the same.
        w.cp.put_u32(0);
    }
    if (!w.finish())
        return false;
    // Stored after finish() has succeeded, so that a return does not refer to a record that did
    // not fit.
    frame.set_resource(g_function_slot, reinterpret_cast<void*>(static_cast<uintptr_t>(w.cp.address())));
    return true;
}

bool Request::onPhpIncludeCall(PhpFrame& frame, PhpFunction& function) {
    if (buffer_.overflow())
        return false;
    Writer w(*this, CheckpointType::INCLUDE_CALL);
    // The location is where the include statement stands. The main script has no caller, so its
    // own file and line are used.
    if (!set_caller_location(w.cp, frame))
        w.cp.set_location(engine_texts_.keep(function.file_name.get()), frame.line());
    w.cp.store(Checkpoint::PART_TIME | Checkpoint::PART_MEMORY | Checkpoint::PART_LOCATION, options());
    // The location names the including file; this names the included one.
    w.cp.put_text_ref(engine_texts_.keep(function.file_name.get()));
    if (!w.finish())
        return false;
    frame.set_resource(g_function_slot, reinterpret_cast<void*>(static_cast<uintptr_t>(w.cp.address())));
    return true;
}

namespace {

// The exception leaving a call, when one is pending.
zend_object* pending_exception(const PhpFrame& frame) {
    return frame.has(PhpFrame::VALID) && frame.execute_data() != nullptr ? EG(exception) : nullptr;
}

}  // namespace

bool Request::write_exception(CheckpointType type, const uint8_t* call, zend_object* exception) {
    Writer w(*this, type);
    w.cp.store(Checkpoint::PART_TIME | Checkpoint::PART_MEMORY, options());
    w.cp.put_ref(call);
    // With trace_exceptions off the record is still written, holding an undefined value, so that
    // the call has an end in the trace.
    if (NORVPHP_G(codetracing.trace_exceptions))
        Checkpoint::put_object(w.cp, exception->ce, exception->handle);
    else
        Checkpoint::put_value_type(w.cp, ValueType::UNDEF);
    return w.finish();
}

[[gnu::flatten]] bool Request::onPhpFunctionReturn(const PhpFrame& frame, PhpFunction& function) {
    if (buffer_.overflow())
        return false;
    auto* call = static_cast<const uint8_t*>(frame.get_resource(g_function_slot));
    // Expected for closures, trampolines and calls whose record did not fit, hence the low log
    // level.
    if (call == nullptr) {
        YLOG(YLogger::FINEST, "No FUNCTION_CALL checkpoint for {}", function.full_name());
        return false;
    }
    // The type sits in the masked bits of the record's first four bytes, stored little-endian.
    // Checking it keeps a return from being tied to another kind of record.
    const uint32_t type = MemBuf::le::load<uint32_t>(call) & Header::TYPE_MASK;
    if (!is_call_record(type)) {
        YLOG(YLogger::WARNING, "Invalid checkpoint type; expected FUNCTION_CALL or METHOD_CALL, got {}",
             checkpoint_type_name(type));
        return false;
    }
    const RecordOptions& o = options();
    Checkpoint::ArrayHelper helper;
    // A call left by an exception gets an exception record in place of a return record, not both.
    if (zend_object* exception = pending_exception(frame))
        return write_exception(CheckpointType::FUNCTION_EXCEPTION, call, exception);
    Writer w(*this, CheckpointType::FUNCTION_RETURN);
    w.cp.store(Checkpoint::PART_TIME | Checkpoint::PART_MEMORY, o);
    w.cp.put_ref(call);
    const zval* value = frame.return_value();
    // When there is no value, or values are not traced, the UNDEF type takes its place and the
    // layout stays the same.
    if (NORVPHP_G(codetracing.trace_return_values) && value != nullptr && Z_TYPE_P(value) != IS_UNDEF)
        put_zval(w.cp, value, helper, o);
    else
        Checkpoint::put_value_type(w.cp, ValueType::UNDEF);
    return w.finish();
}

bool Request::onPhpIncludeReturn(const PhpFrame& frame, PhpFunction&) {
    if (buffer_.overflow())
        return false;
    auto* call = static_cast<const uint8_t*>(frame.get_resource(g_function_slot));
    // onPhpIncludeCall() passes over no kind of include, so a missing address is less expected
    // than for functions and is logged as a warning.
    if (call == nullptr) {
        YLOG(YLogger::WARNING, "No INCLUDE_CALL checkpoint");
        return false;
    }
    const uint32_t type = MemBuf::le::load<uint32_t>(call) & Header::TYPE_MASK;
    if (type != static_cast<uint32_t>(CheckpointType::INCLUDE_CALL)) {
        YLOG(YLogger::WARNING, "Invalid checkpoint type; expected INCLUDE_CALL, got {}", checkpoint_type_name(type));
        return false;
    }
    const RecordOptions& o = options();
    if (zend_object* exception = pending_exception(frame))
        return write_exception(CheckpointType::INCLUDE_EXCEPTION, call, exception);
    Writer w(*this, CheckpointType::INCLUDE_RETURN);
    w.cp.store(Checkpoint::PART_TIME | Checkpoint::PART_MEMORY, o);
    w.cp.put_ref(call);
    return w.finish();
}

// Error and SAPI hooks

bool Request::onPhpError(int type, const char* file, unsigned int line, const char* message) {
    if (!recording() || buffer_.overflow())
        return false;
    Writer w(*this, CheckpointType::SCRIPT_ERROR);
    // The error's file may be freed before the upload (code of eval() that failed to compile).
    if (file != nullptr && *file != '\0')
        w.cp.set_location(own_text(file), line);
    w.cp.store(Checkpoint::PART_TIME | Checkpoint::PART_MEMORY | Checkpoint::PART_LOCATION, options());
    w.cp.put_u32(static_cast<uint32_t>(type));
    // The message goes into the record itself, with a length of 0 when there is none.
    w.cp.put_counted(message, message != nullptr ? std::strlen(message) : 0);
    return w.finish();
}

bool Request::onSapiHeader(sapi_header_struct* header, sapi_header_op_enum op, sapi_headers_struct*) {
    // The header and output hooks test these two flags and not recording(), so they do not depend
    // on tracing_enabled() during the request.
    if (!started_ || !trace_active_ || buffer_.overflow())
        return false;
    const RecordOptions& o = options();
    Writer w(*this, CheckpointType::SAPI_HEADER);
    w.cp.store(Checkpoint::PART_TIME, o);
    w.cp.put_u8(static_cast<uint8_t>(op));
    // Replacing, adding and deleting concern one header line; operations later in the enum, such
    // as setting the status, are recorded by their number alone.
    if (op <= SAPI_HEADER_DELETE) {
        // Scrubbed before it is cut to length, so that the scrubber sees the whole line.
        const std::string line = header != nullptr && header->header != nullptr
                                     ? NorvPHP::request_scrubber().header_line({header->header, header->header_len})
                                     : std::string();
        w.cp.put_str_cut(line.data(), line.size(), o);
    }
    return w.finish();
}

bool Request::onSapiSendHeaders(sapi_headers_struct* headers) {
    if (!started_ || !trace_active_ || buffer_.overflow() || headers == nullptr)
        return false;
    Writer w(*this, CheckpointType::SAPI_SEND_HEADERS);
    w.cp.store(Checkpoint::PART_TIME, options());
    w.cp.put_u32(static_cast<uint32_t>(headers->http_response_code));
    const char* status = headers->http_status_line;
    w.cp.put_counted(status, status != nullptr ? std::strlen(status) : 0);
    return w.finish();
}

bool Request::onSapiWrite(const char* data, size_t length) {
    if (!started_ || !trace_active_ || buffer_.overflow())
        return false;
    const RecordOptions& o = options();
    Writer w(*this, CheckpointType::SAPI_WRITE_START);
    // Lets onSapiWriteEnd() refer back to this record; taken back below when the record did not
    // fit.
    open_write_ = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(w.cp.address()));
    w.cp.store(Checkpoint::PART_TIME, o);
    w.cp.put_str_cut(data, length, o);
    if (w.finish())
        return true;
    open_write_ = nullptr;
    return false;
}

bool Request::onSapiWriteEnd() {
    if (!started_ || !trace_active_ || buffer_.overflow())
        return false;
    // Also the case when the start did not fit, or when an end comes twice: the reference serves
    // one end record.
    if (open_write_ == nullptr) {
        YLOG(YLogger::WARNING, "No SAPI_WRITE_START checkpoint");
        return false;
    }
    Writer w(*this, CheckpointType::SAPI_WRITE_END);
    w.cp.store(Checkpoint::PART_TIME, options());
    w.cp.put_ref(open_write_);
    open_write_ = nullptr;
    return w.finish();
}

bool Request::onSapiFlush() {
    if (!started_ || !trace_active_ || buffer_.overflow())
        return false;
    Writer w(*this, CheckpointType::SAPI_FLUSH);
    w.cp.store(Checkpoint::PART_TIME, options());
    return w.finish();
}

}  // namespace CT

PHP_FUNCTION(norv_codetracing_event) {
    NorvPHP::firewall(
        "norv_codetracing_event",
        [&] {
            zend_string* event_name = nullptr;
            ZEND_PARSE_PARAMETERS_START(1, 1)
                Z_PARAM_STR(event_name)
            ZEND_PARSE_PARAMETERS_END();
            NorvPHP::Request* request = NorvPHP::Request::current_or_warn();
            if (!request)
                RETURN_NULL();
            CT::Request* code_trace = request->feature<CT::Request>();
            if (!code_trace) {
                YLOG(YLogger::DEBUG, "Code Tracing disabled; ignoring User Code Tracing event");
                RETURN_LONG(0);
            }
            // PHP sees the event's number from 1 on. Nothing recorded gives null, which differs
            // from the 0 returned when the tracing object does not exist.
            if (const uint32_t sequence = code_trace->user_event(event_name))
                RETURN_LONG(sequence);
            RETURN_NULL();
        },
        [&] { RETVAL_NULL(); });
}
