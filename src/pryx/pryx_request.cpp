/*
 * Runs the toolbar through one PHP request. At the start it decides whether the request is served,
 * sets the collectors, installs the execution hooks and loads the plugins. The hooks then give
 * each function they meet a wrapper, lent through a slot of the engine function, pass user calls
 * to the plugins and call contexts, and run the callbacks registered under the function's name. At
 * shutdown the call counts and times are sent and the request's wrappers are released. The slots
 * taken in minit must exist before any of this, and the hooks work only while
 * enabled_for_request() holds.
 */
#include "pryx/pryx_request.h"

#include <utility>

#include "YLogger.h"
#include "YTime.h"
#include "core/norvphp_global_slot.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "core/norvphp_request_headers.h"
#include "core/norvphp_response_headers.h"
#include "core/norvphp_super_globals.h"
#include "engine/norvphp_firewall.h"
#include "hooks/norvphp_php_frame.h"
#include "hooks/norvphp_php_function.h"
#include "pallix/rpc/Registry.h"
#include "pallix/rpc/pryx/v1/pryx.pb.h"
#include "pallix/rpc/pryx/v1/pryx.rpc.h"
#include "pryx/pryx_call_context.h"
#include "pryx/pryx_function.h"
#include "pryx/pryx_plugin.h"
#include "pryx/pryx_plugin_manager.h"
#include "pryx_request_arginfo.h"
#include "queue/lib/norvphp_rpc_send.h"
#include "sql/pryx_sql_queries.h"

namespace {

namespace pryx_v1 = pallix::rpc::pryx::v1;

// Slots taken at MINIT: a PhpFunction's slot lends it its wrapper; the process globals' slot
// holds the process's wrappers.
int g_function_resource_id = -1;
NorvPHP::GlobalSlot<PryxSharedData> g_shared_slot;

constexpr NorvPHP::rpc::SendTexts kFunctionsTexts{"Failed to send PRYX_FUNCTIONS: no norv-rpc queue",
                                                  "Failed to send PRYX_FUNCTIONS: {}"};

// Collectors: request headers, super globals and their changes, response headers; the raw body
// except for GET; the response body when asked for.
constexpr uint8_t kGetCollectors = NorvPHP::COLLECT_REQUEST_HEADERS | NorvPHP::COLLECT_SUPER_GLOBALS |
                                   NorvPHP::COLLECT_SUPER_GLOBAL_CHANGES | NorvPHP::COLLECT_RESPONSE_HEADERS;
constexpr uint8_t kAllSuperGlobals = 127;
// 127 with the bit of value 4 cleared (127 - 4 = 123); rinit selects it for GET requests.
constexpr uint8_t kAllButPost = 123;

// The result is never null: without process globals, or when the slot yields nothing, the caller
// gets a fresh object of its own.
std::shared_ptr<PryxSharedData> shared_data() {
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    const auto make = [] { return std::make_shared<PryxSharedData>(); };
    std::shared_ptr<PryxSharedData> shared = globals ? g_shared_slot.get(*globals, make) : nullptr;
    return shared ? shared : make();
}

void set_duration(google::protobuf::Duration& out, YTime::Timestamp time) {
    out.set_seconds(time.sec);
    out.set_nanos(time.nsec);
}

}  // namespace

bool PryxRequest::enabled() { return NORVPHP_G(pryx.enable); }

// Takes the slot ids the rest depends on. A negative id means the handler gave none; startup stops
// here, and rinit tests the id again.
bool PryxRequest::minit(int type, int module_number) {
    g_function_resource_id = NorvPHP::ExecHandler::get_php_function_resource_id();
    if (g_function_resource_id < 0) {
        YLOG(YLogger::ERROR, "Failed to obtain NorvPHP function resource ID");
        return false;
    }
    if (!g_shared_slot.take())
        return false;
    return PryxPluginManager::minit(type, module_number);
}

void PryxRequest::mshutdown(int type, int module_number) { PryxPluginManager::mshutdown(type, module_number); }

bool PryxRequest::register_php(int type, int) {
    if (!NorvPHP::register_functions(ext_functions, type))
        return false;
    // The PHP functions are registered even when the toolbar is off, but the PryxPlugin class
    // exists only when both settings are on.
    if (NORVPHP_G(enabled) && NORVPHP_G(pryx.enable))
        register_pryx_plugin_class();
    return true;
}

PryxRequest::PryxRequest(NorvPHP::Request& request)
    : request_(request),
      request_id_(request.token()),
      plugin_manager_(std::make_unique<PryxPluginManager>(request)),
      shared_(shared_data()),
      error_handler_(*this) {
    // The request keeps a plain pointer to this object, so the destructor must clear it.
    request.set_toolbar(this);
}

PryxRequest::~PryxRequest() { request_.set_toolbar(nullptr); }

// Access was granted, shutdown has not finished and tracing is on. callCallbacks turns tracing
// off, which makes the hooks ignore the functions that callbacks call.
bool PryxRequest::enabled_for_request() const { return enabled_ && !ended_ && request_.tracing_enabled(); }

// The pointer leads into the access manager's token, so it must not be kept beyond that token.
// Null means disabled, no token or an invalid one.
const std::string* PryxRequest::granted_token() const {
    const YAccessToken* token = access_manager_.token();
    if (!enabled_ || token == nullptr || !token->valid())
        return nullptr;
    return &token->text();
}

// False is returned only for a missing slot id or an error handler that fails to start. A request
// that is simply not served returns true.
bool PryxRequest::rinit(int type, int module_number) {
    if (g_function_resource_id < 0) {
        YLOG(YLogger::WARNING, "No resource ID");
        return false;
    }
    enabled_ = access_manager_.rinit(type, module_number);
    if (!enabled_ || !request_.tracing_enabled())
        return true;
    // Only the exact value "1" counts. Returning here leaves the collectors, hooks, SQL collection
    // and plugins unset.
    if (const auto disable = NorvPHP::RequestHeaders::find("pryx-disable"); disable && *disable == "1") {
        YLOG(YLogger::DEBUG, "pryx-disable request header detected");
        return true;
    }
    YLOG(YLogger::INFO, "Pryx enabled");
    const bool get = request_.method() == "GET";
    uint8_t collectors = kGetCollectors;
    if (!get)
        collectors |= NorvPHP::COLLECT_RAW_POST_DATA;
    if (NORVPHP_G(pryx.collect_raw_output))
        collectors |= NorvPHP::COLLECT_RESPONSE_BODY;
    request_.init_collectors(collectors);
    // Adds bits to the selection, so super globals that were already selected stay selected.
    if (NorvPHP::SuperGlobals* super_globals = request_.super_globals())
        super_globals->selection |= get ? kAllButPost : kAllSuperGlobals;
    if (access_manager_.refresh_cookie())
        NorvPHP::ResponseHeaders::set_cookie("pryxtok", access_manager_.token()->text(),
                                             NORVPHP_G(pryx.cookie_max_age), request_.secure());
    register_hooks();
    if (NORVPHP_G(pryx.collect_sql))
        sql_ = std::make_unique<Pryx::Sql::Queries>(*this);
    if (!error_handler_.rinit(type, module_number))
        return false;
    // Plugins load after the hooks and the error handler are in place. The manager turns tracing
    // off while it runs their scripts, so the hooks ignore those calls. Its result is always true
    // and needs no test.
    plugin_manager_->rinit(type, module_number);
    request_.send_request_data();
    return true;
}

// The lambdas capture this and are not removed at shutdown; the enter, leave and return hooks fall
// silent because rshutdown sets ended_. Without a handler nothing is observed.
void PryxRequest::register_hooks() {
    NorvPHP::ExecHandler* handler = NorvPHP::ExecHandler::instance();
    if (handler == nullptr)
        return;
    NorvPHP::ExecHandler& exec = *handler;
    // A served request observes and times every function: PRYX_FUNCTIONS reports them all.
    exec.onSelectFunction([](NorvPHP::PhpFunction& function) {
        function.timed = true;
        return true;
    });
    exec.onEnterUserFunction(
        [this](NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) { enterUserFunction(frame, function); });
    exec.onLeaveUserFunction([this](const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) {
        leaveUserFunction(frame, function);
    });
    exec.onEnterInternalFunction(
        [this](NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) { enterInternalFunction(frame, function); });
    exec.onLeaveInternalFunction([this](const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) {
        leaveInternalFunction(frame, function);
    });
    if (NORVPHP_G(pryx.collect_locals))
        exec.onReturnUserFunction([this](const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) {
            returnUserFunction(frame, function);
        });
}

// The order matters: the plugins and the error handler shut down between the two SQL steps, and
// the function report comes last but before reset(), because it reads the wrappers that reset()
// releases.
void PryxRequest::rshutdown(int, int) {
    if (enabled_for_request()) {
        if (sql_)
            sql_->rshutdown();
        plugin_manager_->rshutdown(0, 0);
        error_handler_.rshutdown(0, 0);
        if (sql_)
            sql_->report();
        reportRShutdown();
    }
    // Set after the block above, which needs enabled_for_request() to hold, and before anything is
    // released, so that a hook firing during the release returns at once and does not follow a
    // slot to a wrapper that is gone.
    ended_ = true;
    sql_.reset();
    access_manager_.rshutdown(0, 0);
    enter_callbacks_.clear();
    leave_callbacks_.clear();
    pending_enter_callbacks_.clear();
    pending_leave_callbacks_.clear();
    reset();
}

// The request's wrappers hold engine strings of the request: they go here, and their slots are
// never read again (the hooks are quiet from now on).
void PryxRequest::reset() {
    // A second cleanup when the block in rshutdown has run, and then it finds no plugins; for a
    // request that skipped that block it is the only one.
    plugin_manager_->cleanup();
    // Shared wrappers stay for later requests and only have their state reset; the request's own
    // are destroyed.
    for (const auto& function : shared_->functions)
        function->reset();
    request_functions_.clear();
}

// The slot holds the address of a shared_ptr inside the owning container, not a reference of its
// own. Callers get a copy, which keeps the wrapper alive while they use it. Null means no wrapper
// has been made yet.
std::shared_ptr<PryxFunction> PryxRequest::wrapper_of(NorvPHP::PhpFunction& function) const {
    auto* lent = static_cast<std::shared_ptr<PryxFunction>*>(function.get_resource(g_function_resource_id));
    return lent ? *lent : nullptr;
}

// For the leave and return hooks, which expect the enter hook to have made the wrapper. It is
// missing when the enter was ignored, for instance because tracing was off then; the hook logs
// this and gives up.
std::shared_ptr<PryxFunction> PryxRequest::registered_wrapper_of(NorvPHP::PhpFunction& function) const {
    std::shared_ptr<PryxFunction> wrapper = wrapper_of(function);
    if (!wrapper)
        YLOG(YLogger::WARNING, "Function {} is not registered in RINIT", function.full_name());
    return wrapper;
}

std::shared_ptr<PryxFunction> PryxRequest::createUserFunction(NorvPHP::PhpFunction& function) {
    request_functions_.push_back(std::make_shared<PryxUserFunction>(function));
    // The slot gets the address of the element just added, so the container must not move its
    // elements as it grows. A std::vector would break every slot lent earlier.
    function.set_resource(g_function_resource_id, &request_functions_.back());
    return request_functions_.back();
}

// A function that outlives the request gets its wrapper in the shared store, which reset() leaves
// filled; any other goes into the request's store, which reset() empties.
std::shared_ptr<PryxFunction> PryxRequest::createInternalFunction(NorvPHP::PhpFunction& function) {
    auto& owners = NorvPHP::PhpFunction::outlives_request(function.type, function.fn_flags) ? shared_->functions
                                                                                            : request_functions_;
    owners.push_back(std::make_shared<PryxInternalFunction>(function));
    function.set_resource(g_function_resource_id, &owners.back());
    return owners.back();
}

// Returns a copy, the request's functions first. A shared wrapper may date from an earlier
// request, so being listed does not mean that this request called the function.
std::vector<std::shared_ptr<PryxFunction>> PryxRequest::functions() const {
    std::vector<std::shared_ptr<PryxFunction>> all(request_functions_.begin(), request_functions_.end());
    all.insert(all.end(), shared_->functions.begin(), shared_->functions.end());
    return all;
}

void PryxRequest::enterUserFunction(NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) {
    if (!enabled_for_request())
        return;
    std::shared_ptr<PryxFunction> wrapper = wrapper_of(function);
    if (!wrapper)
        wrapper = createUserFunction(function);
    YLOG(YLogger::FINEST, "Enter user function {}", wrapper->full_name());
    // Plugins come first so that a traced function has its storage level, and enter() comes next
    // so that it has its call context, before the enter callbacks run.
    plugin_manager_->enterUserFunction(wrapper);
    wrapper->enter(frame);
    PryxCallContext* context = wrapper->callContext();
    // The locals are wanted later by returnUserFunction, so the frame is marked already at entry,
    // and only for a call that has a prepared context.
    if (NORVPHP_G(pryx.collect_locals) && context != nullptr && context->prepared())
        frame.set(NorvPHP::PhpFrame::KEEP_LOCALS);
    callCallbacks(enter_callbacks_, "enter", wrapper);
    // Callbacks added during the dispatch join the maps now. A leave callback that an enter
    // callback adds for the same function therefore already runs when this call leaves.
    processPendingCallbacks();
}

// Undoes the enter in reverse. The context is updated first, with the pending exception or null,
// so that the leave callbacks see it; the plugins then report and pop their storage, and leave()
// comes last because callContext() must still find this call until then.
void PryxRequest::leaveUserFunction(const NorvPHP::PhpFrame&, NorvPHP::PhpFunction& function) {
    if (!enabled_for_request())
        return;
    std::shared_ptr<PryxFunction> wrapper = registered_wrapper_of(function);
    if (!wrapper)
        return;
    YLOG(YLogger::FINEST, "Leave user function {}", wrapper->full_name());
    if (PryxCallContext* context = wrapper->callContext(); context != nullptr && context->isPrepared())
        context->update(EG(exception));
    callCallbacks(leave_callbacks_, "leave", wrapper);
    processPendingCallbacks();
    plugin_manager_->leaveUserFunction(wrapper);
    wrapper->leave();
}

void PryxRequest::returnUserFunction(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function) const {
    if (!enabled_for_request())
        return;
    std::shared_ptr<PryxFunction> wrapper = registered_wrapper_of(function);
    if (!wrapper)
        return;
    YLOG(YLogger::FINEST, "Return user function {}", wrapper->full_name());
    // Null for an untraced function, whose locals are not collected.
    PryxCallContext* context = wrapper->callContext();
    // The symbol table is rebuilt for the returning call only, while it is the engine's current one.
    if (context == nullptr || !frame.has(NorvPHP::PhpFrame::VALID) || frame.execute_data() == nullptr ||
        frame.execute_data() != EG(current_execute_data))
        return;
    context->collectLocals(zend_rebuild_symbol_table());
}

void PryxRequest::enterInternalFunction(const NorvPHP::PhpFrame&, NorvPHP::PhpFunction& function) {
    // Only makes the wrapper needed for the report. Neither plugins nor callbacks are told, so a
    // callback registered under an internal function's name is not run by these hooks.
    if (enabled_for_request() && !wrapper_of(function))
        createInternalFunction(function);
}

void PryxRequest::leaveInternalFunction(const NorvPHP::PhpFrame&, NorvPHP::PhpFunction& function) const {
    if (!enabled_for_request())
        return;
    std::shared_ptr<PryxFunction> wrapper = registered_wrapper_of(function);
    if (!wrapper)
        return;
    wrapper->leave();
}

void PryxRequest::callCallbacks(CallbackMap& map, const char* what, const std::shared_ptr<PryxFunction>& function) {
    auto found = map.find(function->identifier());
    if (found == map.end())
        return;
    // The callbacks' PHP code is not observed, and its time is nobody's own time.
    const bool tracing = request_.tracing_enabled();
    request_.set_tracing_enabled(false);
    PhpFunctionTimersSuspender suspended(NorvPHP::ExecHandler::instance());
    // From here on add_callback writes to the pending maps, which keeps the iterator found and the
    // vector behind it valid while callbacks register others.
    dispatching_ = true;
    // Puts back the earlier tracing value rather than plain true, also when a callback throws.
    // Declared after the suspender, it is destroyed first, so tracing is restored before the
    // paused clock resumes.
    struct Restore {
        PryxRequest& self;
        bool tracing;
        ~Restore() {
            self.dispatching_ = false;
            self.request_.set_tracing_enabled(tracing);
        }
    } restore{*this, tracing};
    YLOG(YLogger::FINEST, "Calling {} call-backs for {}", what, function->identifier());
    auto& callbacks = found->second;
    // The index moves only past a callback that stays. With A, B and C where A returns false,
    // erasing A puts B at index 0, and the next round calls B. The locked pointer keeps a callback
    // alive through its own call even if it untraces itself.
    for (size_t i = 0; i < callbacks.size();) {
        std::shared_ptr<PryxCallback> callback = callbacks[i].lock();
        if (!callback || !(*callback)(function))
            callbacks.erase(callbacks.begin() + static_cast<ptrdiff_t>(i));
        else
            ++i;
    }
    YLOG(YLogger::FINEST, "Done calling {} call-backs for {}", what, function->identifier());
    // Without the empty entry, later calls of this function stop at the lookup above and pause no
    // clocks.
    if (callbacks.empty())
        map.erase(found);
}

// The name must have the form of PryxFunction::identifier(), which callCallbacks looks up;
// PryxPlugin strips a leading backslash before it calls.
void PryxRequest::add_callback(CallbackMap& map, CallbackMap& pending, const char* what, const std::string& name,
                               const std::shared_ptr<PryxCallback>& callback) {
    YLOG(YLogger::DEBUG, "Adding {} callback for {}", what, name);
    (dispatching_ ? pending : map)[name].push_back(callback);
}

void PryxRequest::addEnterCallback(const std::string& name, const std::shared_ptr<PryxCallback>& callback) {
    add_callback(enter_callbacks_, pending_enter_callbacks_, "enter", name, callback);
}

void PryxRequest::addLeaveCallback(const std::string& name, const std::shared_ptr<PryxCallback>& callback) {
    add_callback(leave_callbacks_, pending_leave_callbacks_, "leave", name, callback);
}

// Runs after a dispatch has ended, never inside one. Pending callbacks go behind those already
// registered for the name, in the order they were added.
void PryxRequest::processPendingCallbacks() {
    const auto move = [](CallbackMap& pending, CallbackMap& map, const char* what) {
        for (auto& [name, callbacks] : pending)
            for (auto& callback : callbacks) {
                YLOG(YLogger::TRACE, "Adding pending {} callback for {}", what, name);
                map[name].push_back(std::move(callback));
            }
        pending.clear();
    };
    move(pending_enter_callbacks_, enter_callbacks_, "enter");
    move(pending_leave_callbacks_, leave_callbacks_, "leave");
}

void PryxRequest::reportRShutdown() {
    const std::vector<std::shared_ptr<PryxFunction>> all = functions();
    if (all.empty())
        return;
    pryx_v1::NotifyRequest message;
    const YTime::Timestamp wall = YTime::now();
    message.mutable_timestamp()->set_seconds(wall.sec);
    message.mutable_timestamp()->set_nanos(wall.nsec);
    pryx_v1::Functions& functions = *message.mutable_functions();
    // The message is stamped with wall time, but durations need the monotonic clock. One reading
    // serves all functions, so calls still in progress are measured up to the same moment.
    const YTime::Timestamp now = YTime::monotonicClock();
    for (const auto& wrapper : all) {
        const NorvPHP::CallStats& stats = wrapper->function().stats;
        // Leaves out functions with no counted call. If that removes all of them, the message
        // still goes out with an empty list.
        if (stats.count == 0)
            continue;
        pryx_v1::Function& out = *functions.add_functions();
        out.set_name(wrapper->full_name().c_str(), wrapper->full_name().size());
        out.mutable_stats()->set_times_called(stats.count);
        set_duration(*out.mutable_stats()->mutable_inclusive_time(), inclusive_time_now(stats, now));
        set_duration(*out.mutable_stats()->mutable_exclusive_time(), exclusive_time_now(stats, now));
        // Only user functions have a file and lines; an internal function is sent with its name
        // and stats alone.
        if (const auto* user = dynamic_cast<const PryxUserFunction*>(wrapper.get())) {
            out.mutable_location()->set_file(user->file().c_str(), user->file().size());
            out.mutable_location()->set_line(user->first_line());
            out.set_last_line(user->last_line());
        }
    }
    NorvPHP::rpc::send<pryx_v1::AsyncPryxServiceStub<NorvPHP::rpc::Queue>>(
        kFunctionsTexts, [&](auto& stub) { return stub.Notify(request_id_, message); });
}

// Accepts no arguments and leaves enabled_ as it is; rinit sets that from the access manager.
PHP_FUNCTION(pryx_enable) {
    NorvPHP::firewall("pryx_enable", [&] { ZEND_PARSE_PARAMETERS_NONE(); });
}

PHP_FUNCTION(pryx_disable) {
    NorvPHP::firewall("pryx_disable", [&] { ZEND_PARSE_PARAMETERS_NONE(); });
}
