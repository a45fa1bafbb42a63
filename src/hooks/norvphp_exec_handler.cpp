#include "hooks/norvphp_exec_handler.h"

#include "engine/norvphp_firewall.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include <time.h>
#include <unistd.h>

#include "YLogger.h"
#include "hooks/norvphp_callbacks.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "hooks/norvphp_opcache.h"
#include "core/norvphp_request.h"
#include "hooks/norvphp_stack_trace.h"

namespace NorvPHP {

namespace {

// Process-wide state, request thread only.
int g_next_resource_slot = 0;
int g_op_array_handle = -1;
int g_resource_handle = -1;
bool g_observer_registered = false;
// The execution hook while a callback is registered in the current request, else null: the
// observer's init then answers no handlers, and the entry points return at once.
ExecHandler* g_observing = nullptr;
// Class name -> (function name -> PhpFunction*), for internal methods copied into the arena.
HashTable* g_scope_table = nullptr;
std::vector<std::unique_ptr<PhpFunction>> g_process_functions;

// Values of an engine function's reserved slot. For an internal function 0 says that it has no
// object yet, an even value names an entry of g_process_functions ((index + 1) * 2), and any other
// value was not written by this process and is never followed. A user function holds 0 (selected)
// or, once the opcode cache persisted it, a mark of that with its filter answer (persisted_slot).
constexpr uintptr_t kSelected = 0;

uintptr_t& slot_of(zend_function* function) {
    return reinterpret_cast<uintptr_t&>(function->common.type == ZEND_INTERNAL_FUNCTION
                                            ? function->internal_function.reserved[g_resource_handle]
                                            : function->op_array.reserved[g_resource_handle]);
}

uintptr_t encode_process_function(size_t index) { return (index + 1) * 2; }

// The process-wide object that the slot names for this very function; null otherwise.
PhpFunction* process_function_in_slot(const zend_function* function, uintptr_t slot) {
    if (slot == kSelected || (slot & 1) != 0)
        return nullptr;
    const size_t index = slot / 2 - 1;
    if (index >= g_process_functions.size())
        return nullptr;
    PhpFunction* object = g_process_functions[index].get();
    return object->name.get() == function->common.function_name ? object : nullptr;
}

// The process-wide object of an internal function that its slot names; null for a function
// without one (arena copies, never-cache functions, functions not met yet).
PhpFunction* process_function(const zend_function* function) {
    if (g_resource_handle < 0 || (function->common.fn_flags & (ZEND_ACC_ARENA_ALLOCATED | ZEND_ACC_NEVER_CACHE)))
        return nullptr;
    return process_function_in_slot(function, slot_of(const_cast<zend_function*>(function)));
}

constexpr uint32_t kNotObservedFlags = ZEND_ACC_CALL_VIA_TRAMPOLINE | ZEND_ACC_FAKE_CLOSURE;

bool observable(const zend_function* function) {
    return function != nullptr && !(function->common.fn_flags & kNotObservedFlags);
}

std::string_view text_or(const zend_string* text, std::string_view fallback) {
    return text ? std::string_view(ZSTR_VAL(text), ZSTR_LEN(text)) : fallback;
}

std::string_view scope_name(const zend_function* function) {
    return function->common.scope ? text_or(function->common.scope->name, "") : "";
}

// The slot of a user function that the opcode cache persisted: a mark of that persisting (never
// 0, so never the plain answer) shifted left, with the filter answer in the lowest bit
// (0: selected). Marks count up from a start drawn from the process id and the clock
// in each process, so the mark names one persisted function in every process that shares the
// cache, and a function that a restart of the cache persists anew, wherever it stands, has another.
constexpr uintptr_t kMarkBits = 62;

uintptr_t persisted_slot(bool selected) {
    static pid_t owner = 0;
    static uint64_t next = 0;
    if (const pid_t pid = getpid(); pid != owner) {
        owner = pid;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // splitmix64's finaliser: nearby ids and times give far-apart starts.
        uint64_t seed = (uint64_t(pid) << 32) ^ (uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec));
        seed = (seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9ull;
        seed = (seed ^ (seed >> 27)) * 0x94D049BB133111EBull;
        next = seed ^ (seed >> 31);
    }
    uint64_t mark;
    do
        mark = ++next & ((uint64_t{1} << kMarkBits) - 1);
    while (mark == 0);
    return static_cast<uintptr_t>(mark << 1) | (selected ? 0 : 1);
}

// Whether a user function is selected by the filters, from its slot.
bool user_slot_selected(uintptr_t slot) { return (slot & 1) == 0; }

// The slot of a user function that the opcode cache persisted, and of the copies that it makes of
// a script's main code (see persisted_slot); 0 for any other function.
uintptr_t persisted_mark(const zend_function* function) {
    if (function->type != ZEND_USER_FUNCTION || g_resource_handle < 0)
        return 0;
    const uintptr_t slot = reinterpret_cast<uintptr_t>(function->op_array.reserved[g_resource_handle]);
    return slot == kSelected ? 0 : slot;
}

// Functions that no selector wanted, while the selectors keep the epochs they had when each was
// asked (g_unselected_epochs): the engine asks again in every request, and the answer stands.
// Persisted user functions are kept by their mark in an open-addressing set. An internal
// function's object lives as long as the process and carries the stamp of the epochs it was
// unwanted under.
class UnselectedFunctions {
public:
    // Changes whenever the remembered answers are dropped.
    uint64_t stamp() const { return stamp_; }

    // mark: a persisted_mark, not 0.
    bool contains(uintptr_t mark) const {
        if (marks_.empty())
            return false;
        for (size_t i = index_of(mark);; i = (i + 1) & (marks_.size() - 1)) {
            if (marks_[i] == mark)
                return true;
            if (marks_[i] == 0)
                return false;
        }
    }

    void add(uintptr_t mark) {
        if (used_ >= kMaxMarks) {
            YLOG(YLogger::DEBUG, "Unselected PHP functions forgotten: {}", used_);
            clear();
        }
        if ((used_ + 1) * 2 > marks_.size())
            grow();
        uintptr_t& place = place_of(mark);
        if (place == 0)
            ++used_;
        place = mark;
    }

    void clear() {
        marks_.clear();
        used_ = 0;
        bits_ = 0;
        ++stamp_;
    }

private:
    // Functions remembered at most: past that the memory starts again empty.
    static constexpr size_t kMaxMarks = 32768;

    size_t index_of(uintptr_t mark) const {
        return static_cast<size_t>((uint64_t{mark} * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }

    uintptr_t& place_of(uintptr_t mark) {
        size_t i = index_of(mark);
        while (marks_[i] != 0 && marks_[i] != mark)
            i = (i + 1) & (marks_.size() - 1);
        return marks_[i];
    }

    void grow() {
        std::vector<uintptr_t> old = std::move(marks_);
        bits_ = old.empty() ? 6 : bits_ + 1;
        marks_.assign(size_t{1} << bits_, 0);
        for (const uintptr_t mark : old)
            if (mark != 0)
                place_of(mark) = mark;
    }

    std::vector<uintptr_t> marks_;  // a power of two in size, at most half used; 0: free
    size_t used_ = 0;
    unsigned bits_ = 0;
    uint64_t stamp_ = 1;
};

UnselectedFunctions g_unselected;
std::vector<uint64_t> g_unselected_epochs;

void destroy_inner_table(zval* value) {
    HashTable* inner = static_cast<HashTable*>(Z_PTR_P(value));
    zend_hash_destroy(inner);
    pefree(inner, 1);
}


template <typename Map, typename Callback>
void append_by_name(Map& map, std::string_view name, Callback callback) {
    if (map.empty())
        map.max_load_factor(1.0);
    auto found = map.find(name);
    if (found == map.end())
        found = map.emplace(std::string(name), typename Map::mapped_type{}).first;
    found->second.push_back(std::move(callback));
}

template <typename Map>
const typename Map::mapped_type* find_by_name(const Map& map, PhpFunction& function) {
    if (map.empty())
        return nullptr;
    auto found = map.find(function.full_name());  // the name's cached engine hash
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

// FrameStack.

FrameStack::FrameStack() : first_(std::make_unique<Bucket>()), current_(first_.get()) {}

FrameStack::~FrameStack() { clear(); }

void FrameStack::next_bucket() {
    if (!current_->next) {
        current_->next = std::make_unique<Bucket>();
        current_->next->previous = current_;
    }
    current_ = current_->next.get();
    used_ = 0;
}

void FrameStack::clear() {
    while (!empty())
        pop();
}

// ExecHandler.

ExecHandler::ExecHandler(Globals& globals) : globals_(globals) {}

ExecHandler::~ExecHandler() = default;

int ExecHandler::get_php_function_resource_id() {
    return g_next_resource_slot < PhpResourceStorage::kSlots ? g_next_resource_slot++ : -1;
}

// The engine runs its observing variant of every call once any observer is registered, so the
// call observer is registered only in a process where a feature with per-call work is enabled.
bool ExecHandler::minit(int, int) {
    g_next_resource_slot = 0;
    g_op_array_handle = zend_get_op_array_extension_handle("Pallix");
    g_resource_handle = zend_get_resource_handle("Pallix");
    const bool per_call_features =
        NORVPHP_G(codetracing.enable) || NORVPHP_G(monitor.enable) || NORVPHP_G(pryx.enable);
    if (per_call_features && !g_observer_registered) {
        zend_observer_fcall_register(observer_fcall_init);
        zend_observer_fiber_switch_register(fiber_switch);
        zend_observer_fiber_destroy_register(fiber_destroy);
        g_observer_registered = true;
    }
    if (g_scope_table == nullptr) {
        g_scope_table = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
        zend_hash_init(g_scope_table, 8, nullptr, destroy_inner_table, 1);
    }
    return true;
}

void ExecHandler::mshutdown(int, int) {
    reset();
    if (g_scope_table != nullptr) {
        zend_hash_destroy(g_scope_table);
        pefree(g_scope_table, 1);
        g_scope_table = nullptr;
    }
    g_process_functions.clear();
    g_unselected.clear();
    g_unselected_epochs.clear();
}

bool ExecHandler::activate() {
    reset();
    return true;
}

void ExecHandler::deactivate() { reset(); }

void ExecHandler::reset() {
    bailout_ = false;
    callbacks_took_time_ = false;
    fiber_stacks_.clear();
    stack_ = &main_stack_;
    main_stack_.clear();
    user_filters_.clear();
    internal_filters_.clear();
    selectors_.clear();
    selector_epochs_.clear();
    remembers_unselected_ = false;
    enter_user_.clear();
    return_user_.clear();
    leave_user_.clear();
    enter_internal_.clear();
    enter_internal_by_name_.clear();
    leave_internal_.clear();
    leave_internal_by_name_.clear();
    if (g_observing == this)
        g_observing = nullptr;
    uncached_internal_.clear();
    request_functions_.clear();
    for (const auto& function : g_process_functions)
        function->reset();
}

// Registration.

// From the first callback on, calls are observed. Functions that already ran in this request
// stay unobserved until its end: the engine asks the observer once per function and request.
// Features register when the request is activated or at its RINIT, before any PHP code runs.
void ExecHandler::registered() { g_observing = this; }

void ExecHandler::onSelectFunction(SelectCallback callback, uint64_t epoch) {
    selectors_.push_back(std::move(callback));
    selector_epochs_.push_back(epoch);
    remembers_unselected_ = std::find(selector_epochs_.begin(), selector_epochs_.end(), 0) == selector_epochs_.end();
    // Other selectors, or other epochs: what was remembered may no longer hold.
    if (remembers_unselected_ && selector_epochs_ != g_unselected_epochs) {
        g_unselected.clear();
        g_unselected_epochs = selector_epochs_;
    }
}

void ExecHandler::onFilterUserFunction(FilterCallback callback) { user_filters_.push_back(std::move(callback)); }

void ExecHandler::onFilterInternalFunction(FilterCallback callback) {
    internal_filters_.push_back(std::move(callback));
}

void ExecHandler::onEnterUserFunction(EnterCallback callback) {
    enter_user_.push_back(std::move(callback));
    registered();
}

void ExecHandler::onReturnUserFunction(LeaveCallback callback) {
    return_user_.push_back(std::move(callback));
    registered();
}

void ExecHandler::onLeaveUserFunction(LeaveCallback callback) {
    leave_user_.push_back(std::move(callback));
    registered();
}

void ExecHandler::onEnterInternalFunction(EnterCallback callback) {
    enter_internal_.push_back(std::move(callback));
    registered();
}

void ExecHandler::onLeaveInternalFunction(LeaveCallback callback) {
    leave_internal_.push_back(std::move(callback));
    registered();
}

void ExecHandler::onEnterInternalFunction(std::string_view name, EnterCallback callback) {
    append_by_name(enter_internal_by_name_, name, std::move(callback));
    registered();
}

void ExecHandler::onLeaveInternalFunction(std::string_view name, LeaveCallback callback) {
    append_by_name(leave_internal_by_name_, name, std::move(callback));
    registered();
}

std::unique_ptr<StackTrace> ExecHandler::stack_trace(bool with_args) const {
    if (zend_execute_data* call = EG(current_execute_data))
        return std::make_unique<StackTrace>(call, with_args);
    if (stack_->empty())
        return nullptr;
    return std::make_unique<StackTrace>(stack_->top(), with_args);
}

// Finding function objects.

inline bool ExecHandler::quiet() const {
    const Request* request = globals_.request();
    return request == nullptr || !request->tracing_enabled();
}

// Inline on the call path; making the object is not.
inline PhpFunction* ExecHandler::user_function(zend_execute_data* execute_data, bool create) {
    if (g_op_array_handle < 0)
        return nullptr;
    auto* cache = static_cast<void**>(RUN_TIME_CACHE(&execute_data->func->op_array));
    if (cache == nullptr)
        return nullptr;
    void*& cached = cache[g_op_array_handle];
    if (cached != nullptr || !create) [[likely]]
        return static_cast<PhpFunction*>(cached);
    cached = new_user_function(*execute_data->func);
    return static_cast<PhpFunction*>(cached);
}

PhpFunction* ExecHandler::new_user_function(zend_function& function) {
    const bool filtered = g_resource_handle < 0 || user_slot_selected(slot_of(&function));
    request_functions_.push_back(std::make_unique<PhpFunction>(function, filtered));
    return request_functions_.back().get();
}

PhpFunction* ExecHandler::internal_function(zend_function* function, bool create) {
    if (function->common.fn_flags & ZEND_ACC_ARENA_ALLOCATED)
        return get_internal_function_from_ht(function, create);
    if (g_resource_handle < 0)
        return nullptr;
    if (function->common.fn_flags & ZEND_ACC_NEVER_CACHE) {
        // Such functions may be made for one call and freed: their objects are kept apart and
        // dropped with the request, and the engine function is never written to.
        for (const RequestOwned& owned : uncached_internal_)
            if (owned.function == function && owned.object->name.get() == function->common.function_name)
                return owned.object;
        if (!create)
            return nullptr;
        request_functions_.push_back(judged_internal_function(*function));
        uncached_internal_.push_back({function, request_functions_.back().get()});
        return request_functions_.back().get();
    }
    uintptr_t& slot = slot_of(function);
    if (PhpFunction* object = process_function_in_slot(function, slot))
        return object;
    if (!create)
        return nullptr;
    g_process_functions.push_back(judged_internal_function(*function));
    slot = encode_process_function(g_process_functions.size() - 1);
    return g_process_functions.back().get();
}

// An internal function is judged by the filters when it is first met in a request that registered
// them (objects are made only then), and judged again after the filters change
// (filterInternalFunctions): the process judges the functions its requests call, not every
// function of every extension.
std::unique_ptr<PhpFunction> ExecHandler::judged_internal_function(const zend_function& function) const {
    auto object = std::make_unique<PhpFunction>(function, false);
    object->filtered = isInternalFunctionFiltered(*object);
    return object;
}

PhpFunction* ExecHandler::get_internal_function_from_ht(zend_function* function, bool create) {
    if (function->common.scope == nullptr || function->common.function_name == nullptr || g_scope_table == nullptr)
        return nullptr;
    zend_string* class_name = function->common.scope->name;
    zend_string* name = function->common.function_name;
    HashTable* inner = static_cast<HashTable*>(zend_hash_find_ptr(g_scope_table, class_name));
    if (inner != nullptr) {
        YLOG(YLogger::FINEST, "Using existing HashTable for the scope {}", ZSTR_VAL(class_name));
        if (auto* object = static_cast<PhpFunction*>(zend_hash_find_ptr(inner, name))) {
            YLOG(YLogger::FINEST, "Found existing PhpFunction instance for {}::{}", ZSTR_VAL(class_name),
                 ZSTR_VAL(name));
            return object;
        }
    }
    if (!create)
        return nullptr;
    if (inner == nullptr) {
        inner = static_cast<HashTable*>(pemalloc(sizeof(HashTable), 1));
        zend_hash_init(inner, 8, nullptr, nullptr, 1);
        zend_hash_str_add_ptr(g_scope_table, ZSTR_VAL(class_name), ZSTR_LEN(class_name), inner);
        YLOG(YLogger::TRACE, "Added new HashTable for the scope {}", ZSTR_VAL(class_name));
    }
    if (function->common.fn_flags & ZEND_ACC_NEVER_CACHE) {
        YLOG(YLogger::DEBUG, "Cannot cache PHP internal function {}::{} marked with ZEND_ACC_NEVER_CACHE",
             ZSTR_VAL(class_name), ZSTR_VAL(name));
        return nullptr;
    }
    g_process_functions.push_back(judged_internal_function(*function));
    PhpFunction* object = g_process_functions.back().get();
    zend_hash_str_add_ptr(inner, ZSTR_VAL(name), ZSTR_LEN(name), object);
    YLOG(YLogger::TRACE, "Created new PhpFunction instance for {}::{}", ZSTR_VAL(class_name), ZSTR_VAL(name));
    return object;
}

// Entering and leaving calls.

// One clock reading per entry and one per leave: the time the callbacks take counts toward the
// caller, never toward the callee, unless they say it is nobody's (callbacks_took_time).
inline PhpFrame& ExecHandler::push(zend_execute_data* execute_data, PhpFunction& function) {
    PhpFrame* parent = stack_->top();
    if (parent != nullptr)
        parent->update();
    return stack_->push(*execute_data, function, parent);
}

inline void ExecHandler::start_call(PhpFrame& frame) {
    PhpFrame* parent = frame.parent();
    const bool parent_timed = parent != nullptr && parent->function().timed;
    PhpFunction& function = frame.function();
    if (!function.timed && !parent_timed) [[likely]]
        return;
    // Read after the enter callbacks: whatever time they took is before it.
    callbacks_took_time_ = false;
    const YTime::Timestamp time = YTime::monotonicClock();
    if (parent_timed)
        parent->function().stats.pause(time);
    if (function.timed)
        function.stats.start(time);
}

PhpFrame* ExecHandler::enterUserFunction(zend_execute_data* execute_data) {
    if (quiet())
        return nullptr;
    PhpFunction* function = user_function(execute_data, true);
    if (function == nullptr)
        return nullptr;
    PhpFrame& frame = push(execute_data, *function);
    run_callbacks("Execution hook", enter_user_, frame, *function);
    start_call(frame);
    return &frame;
}

bool ExecHandler::enterInternalFunction(zend_execute_data* execute_data) {
    if (quiet())
        return false;
    zend_function* engine_function = execute_data->func;
    PhpFunction* function = internal_function(engine_function, true);
    if (function == nullptr) {
        YLOG(YLogger::WARNING, "No NorvPHP extension found for {}::{}", scope_name(engine_function),
             text_or(engine_function->common.function_name, "???"));
        return false;
    }
    PhpFrame& frame = push(execute_data, *function);
    call_enter_internal_function_call_backs(frame, *function);
    start_call(frame);
    return true;
}

inline bool ExecHandler::reach_frame_of(PhpFunction& function) {
    const PhpFrame* top = stack_->top();
    if (top != nullptr && &top->function() == &function) [[likely]]
        return true;
    return reach_frame_below(function);
}

bool ExecHandler::reach_frame_below(PhpFunction& function) {
    if (!stack_->empty() && !end_pending_fcalls(&function))
        return false;
    if (!stack_->empty())
        return true;
    if (!bailout_)
        YLOG(YLogger::WARNING, "PHP {} function {} is not in the call stack",
             function.is_internal() ? "internal" : "user", function.full_name());
    return false;
}

inline PhpFunction* ExecHandler::user_frame_on_top(zend_execute_data* execute_data, bool returning) {
    if (quiet())
        return nullptr;
    PhpFunction* function = user_function(execute_data, false);
    if (function == nullptr) {
        if (returning)
            YLOG(YLogger::WARNING, "Returning PHP user function without NorvPHP extension");
        else
            YLOG(YLogger::WARNING, "Leaving PHP user function without NorvPHP extension");
        return nullptr;
    }
    return reach_frame_of(*function) ? function : nullptr;
}

// The callee's frame is on top.
inline YTime::Timestamp ExecHandler::stop_call(PhpFunction& function) {
    const PhpFrame* parent = stack_->top()->parent();
    if (!function.timed && (parent == nullptr || !parent->function().timed)) [[likely]]
        return {};
    const YTime::Timestamp time = YTime::monotonicClock();
    if (function.timed)
        function.stats.stop(time);
    return time;
}

inline void ExecHandler::pop_and_resume(YTime::Timestamp time) {
    stack_->pop();
    if (callbacks_took_time_) [[unlikely]] {
        callbacks_took_time_ = false;
        time = YTime::monotonicClock();
    }
    if (!stack_->empty() && stack_->top()->function().timed)
        stack_->top()->function().stats.resume(time);
}

// The return callbacks, then the leave: the object is looked up once while the returning call's
// frame stays on top; the leave finds it again only when a return callback moved the stack.
void ExecHandler::returnAndLeaveUserFunction(zend_execute_data* execute_data, zval* return_value) {
    if (PhpFunction* function = user_frame_on_top(execute_data, true)) {
        run_callbacks("Execution hook", return_user_, std::as_const(*stack_->top()), *function);
        if (!stack_->empty() && &stack_->top()->function() == function) {
            leave_top_user_frame(*function, return_value);
            return;
        }
    }
    if (PhpFunction* function = user_frame_on_top(execute_data, false))
        leave_top_user_frame(*function, return_value);
}

void ExecHandler::leave_top_user_frame(PhpFunction& function, zval* return_value) {
    const YTime::Timestamp time = stop_call(function);
    PhpFrame& frame = *stack_->top();
    frame.update();
    frame.add_rval(return_value);
    run_callbacks("Execution hook", leave_user_, std::as_const(frame), function);
    pop_and_resume(time);
}

void ExecHandler::leaveInternalFunction(zend_execute_data* execute_data, zval* return_value) {
    if (quiet())
        return;
    zend_function* engine_function = execute_data->func;
    // The call's own frame on top names its object: the execute data of a running internal call
    // is live, so no other open frame holds it.
    PhpFrame* top = stack_->top();
    PhpFunction* function = top != nullptr && top->execute_data() == execute_data
                                ? &top->function()
                                : internal_function(engine_function, false);
    if (function == nullptr) {
        YLOG(YLogger::WARNING, "Leaving PHP internal function {}::{} without NorvPHP extension",
             scope_name(engine_function), text_or(engine_function->common.function_name, "???"));
        return;
    }
    if (!reach_frame_of(*function))
        return;
    const YTime::Timestamp time = stop_call(*function);
    PhpFrame& frame = *stack_->top();
    frame.add_rval(return_value);
    call_leave_internal_function_call_backs(frame, *function);
    pop_and_resume(time);
}

void ExecHandler::call_enter_internal_function_call_backs(PhpFrame& frame, PhpFunction& function) {
    run_callbacks("Execution hook", enter_internal_, frame, function);
    if (const auto* by_name = find_by_name(enter_internal_by_name_, function))
        run_callbacks("Execution hook", *by_name, frame, function);
}

void ExecHandler::call_leave_internal_function_call_backs(const PhpFrame& frame, PhpFunction& function) {
    if (const auto* by_name = find_by_name(leave_internal_by_name_, function))
        run_callbacks("Execution hook", *by_name, frame, function);
    run_callbacks("Execution hook", leave_internal_, frame, function);
}

bool ExecHandler::end_pending_fcalls(const PhpFunction* function) {
    if (stack_->empty())
        return false;
    while (!stack_->empty() && &stack_->top()->function() != function)
        end_top_frame();
    return !stack_->empty();
}

void ExecHandler::end_top_frame() {
    PhpFrame& frame = *stack_->top();
    PhpFunction& ended = frame.function();
    YLOG(bailout_ ? YLogger::DEBUG : YLogger::WARNING, "Forced end of the function {}", ended.full_name());
    frame.cut_short();
    stop_call(ended);
    if (ended.is_internal())
        call_leave_internal_function_call_backs(frame, ended);
    else
        run_callbacks("Execution hook", leave_user_, std::as_const(frame), ended);
    stack_->pop();
}

// The engine ends the calls still open after a bailout: they did not return, so they end as cut
// short.
void ExecHandler::endFunctionByForce(zend_execute_data* execute_data) {
    bailout_ = true;
    if (quiet())
        return;
    zend_function* engine_function = execute_data->func;
    PhpFunction* function = engine_function->type == ZEND_INTERNAL_FUNCTION
                                ? internal_function(engine_function, false)
                                : user_function(execute_data, false);
    if (function != nullptr && reach_frame_of(*function))
        end_top_frame();
}

void ExecHandler::end_all_fcalls() {
    FrameStack* const current = stack_;
    for (auto& [fiber, stack] : fiber_stacks_) {
        stack_ = stack.get();
        end_pending_fcalls(nullptr);
    }
    stack_ = &main_stack_;
    end_pending_fcalls(nullptr);
    stack_ = current;
}

// Each fiber runs on a stack of its own: a suspended fiber keeps its open calls, and the calls
// that it left below are not ended by its switch.
void ExecHandler::fiber_switch(zend_fiber_context*, zend_fiber_context* to) {
    ExecHandler* const handler = g_observing;
    if (handler == nullptr)
        return;
    firewall(
        "Switching fibers",
        [&] {
            if (to == nullptr || to == EG(main_fiber_context)) {
                handler->stack_ = &handler->main_stack_;
                return;
            }
            std::unique_ptr<FrameStack>& stack = handler->fiber_stacks_[to];
            if (!stack)
                stack = std::make_unique<FrameStack>();
            handler->stack_ = stack.get();
        },
        [&] { handler->stack_ = &handler->main_stack_; });
}

// The calls still open in a destroyed fiber end with it.
void ExecHandler::fiber_destroy(zend_fiber_context* fiber) {
    ExecHandler* const handler = g_observing;
    if (handler == nullptr)
        return;
    firewall("Destroying a fiber", [&] {
        auto found = handler->fiber_stacks_.find(fiber);
        if (found == handler->fiber_stacks_.end())
            return;
        std::unique_ptr<FrameStack> stack = std::move(found->second);
        handler->fiber_stacks_.erase(found);
        FrameStack* const current = handler->stack_;
        handler->stack_ = stack.get();
        handler->end_pending_fcalls(nullptr);
        handler->stack_ = current == stack.get() ? &handler->main_stack_ : current;
    });
}

// Engine entry points. None lets a C++ exception reach the engine.

namespace {

// Every function, method, closure, included file and eval code, but no trampoline or fake
// closure (which may share the observer's answer with the function they stand for).
bool observed_user_code(const zend_function* function) {
    return observable(function) && (function->common.function_name || function->op_array.filename);
}

bool observed_internal(const zend_function* function) {
    return observable(function) && function->common.function_name != nullptr;
}

// True when the engine ends the call of execute_data without it returning: after a bailout the
// request's shutdown ends every call that is still open, each standing where it was cut off and
// without a return value. A call that returns passes one (a user call also stands on its return),
// and so does a generator that yields, in shutdown functions and destructors too; one that
// unwinds has an exception pending.
bool ended_from_outside(const zend_execute_data* execute_data, const zval* return_value) {
    if (!((EG(flags) & EG_FLAGS_IN_SHUTDOWN) || CG(unclean_shutdown)) || EG(exception) || return_value != nullptr)
        return false;
    if (execute_data->func->type == ZEND_INTERNAL_FUNCTION)
        return true;
    if (execute_data->opline == nullptr)
        return false;
    const uint8_t opcode = execute_data->opline->opcode;
    return opcode != ZEND_RETURN && opcode != ZEND_RETURN_BY_REF && opcode != ZEND_GENERATOR_RETURN;
}

}  // namespace

bool ExecHandler::selects(zend_execute_data* execute_data) {
    if (quiet())
        return false;
    zend_function* engine_function = execute_data->func;
    const bool internal = engine_function->type == ZEND_INTERNAL_FUNCTION;
    PhpFunction* function =
        internal ? internal_function(engine_function, true) : user_function(execute_data, true);
    if (function == nullptr) {
        if (internal)
            YLOG(YLogger::WARNING, "No NorvPHP extension found for {}::{}", scope_name(engine_function),
                 text_or(engine_function->common.function_name, "???"));
        return false;
    }
    bool selected = selectors_.empty();
    // Every selector runs: each marks what it needs of the function (timing).
    for (const SelectCallback& selector : selectors_)
        selected = selector(*function) || selected;
    if (!selected && internal)
        selected = find_by_name(enter_internal_by_name_, *function) != nullptr ||
                   find_by_name(leave_internal_by_name_, *function) != nullptr;
    if (!selected && remembers_unselected_) {
        if (const uintptr_t mark = persisted_mark(engine_function))
            g_unselected.add(mark);
        else if (internal && process_function(engine_function) == function)
            function->unselected_stamp = g_unselected.stamp();
    }
    return selected;
}

bool ExecHandler::remembered_unselected(const zend_function* function) const {
    if (!remembers_unselected_)
        return false;
    if (function->type != ZEND_INTERNAL_FUNCTION) {
        const uintptr_t mark = persisted_mark(function);
        return mark != 0 && g_unselected.contains(mark);
    }
    // Callbacks by name are registered per request: their functions are asked about.
    if (!enter_internal_by_name_.empty() || !leave_internal_by_name_.empty())
        return false;
    const PhpFunction* object = process_function(function);
    return object != nullptr && object->unselected_stamp == g_unselected.stamp();
}

// Asked once per function and request, at its first call: a function that no feature selects
// runs unobserved for the rest of the request, at no cost of ours per call.
zend_observer_fcall_handlers ExecHandler::observer_fcall_init(zend_execute_data* execute_data) {
    ExecHandler* const handler = g_observing;
    const zend_function* function = execute_data->func;
    if (handler == nullptr || function == nullptr)
        return {nullptr, nullptr};
    if (handler->remembered_unselected(function))
        return {nullptr, nullptr};
    const bool internal = function->type == ZEND_INTERNAL_FUNCTION;
    if (internal ? !observed_internal(function) : !observed_user_code(function))
        return {nullptr, nullptr};
    if (!firewall("Selecting a PHP function", [&] { return handler->selects(execute_data); }, [] { return false; }))
        return {nullptr, nullptr};
    if (internal)
        return {internal_begin, internal_end};
    return {observer_begin, observer_end};
}

[[gnu::flatten]] void ExecHandler::observer_begin(zend_execute_data* execute_data) {
    ExecHandler* const handler = g_observing;
    if (handler == nullptr)
        return;
    firewall("Entering a PHP user function", [&] {
        PhpFrame* frame = handler->enterUserFunction(execute_data);
        if (frame != nullptr && frame->has(PhpFrame::KEEP_LOCALS)) {
            YLOG(YLogger::FINEST, "Disabling optimization for this frame");
            ZEND_ADD_CALL_FLAG(execute_data, ZEND_CALL_OBSERVED);
        }
    });
}

[[gnu::flatten]] void ExecHandler::observer_end(zend_execute_data* execute_data, zval* return_value) {
    ExecHandler* const handler = g_observing;
    if (handler == nullptr)
        return;
    firewall("Leaving a PHP user function", [&] {
        if (ended_from_outside(execute_data, return_value)) {
            handler->endFunctionByForce(execute_data);
            return;
        }
        handler->returnAndLeaveUserFunction(execute_data, return_value);
    });
}

void ExecHandler::internal_begin(zend_execute_data* execute_data) {
    ExecHandler* const handler = g_observing;
    if (handler == nullptr)
        return;
    firewall("Entering a PHP internal function", [&] { handler->enterInternalFunction(execute_data); });
}

void ExecHandler::internal_end(zend_execute_data* execute_data, zval* return_value) {
    ExecHandler* const handler = g_observing;
    if (handler == nullptr)
        return;
    firewall("Leaving a PHP internal function", [&] {
        if (ended_from_outside(execute_data, return_value)) {
            handler->endFunctionByForce(execute_data);
            return;
        }
        handler->leaveInternalFunction(execute_data, return_value);
    });
}

// Filters.

void ExecHandler::op_array_handler(zend_op_array* op_array) {
    if (op_array != nullptr && g_resource_handle >= 0)
        op_array->reserved[g_resource_handle] = reinterpret_cast<void*>(kSelected);
}

// Without any user filter (no traced request, HEAD or OPTIONS, preloading) the persisted
// functions stay selected: nobody asked to leave them out.
void ExecHandler::op_array_persist(zend_op_array* op_array) {
    if (op_array == nullptr || g_resource_handle < 0)
        return;
    bool selected = user_filters_.empty();
    if (!selected) {
        const PhpFunction function(*op_array, false);
        for (const FilterCallback& filter : user_filters_)
            if (filter(function)) {
                selected = true;
                break;
            }
    }
    op_array->reserved[g_resource_handle] = reinterpret_cast<void*>(persisted_slot(selected));
}

bool ExecHandler::isInternalFunctionFiltered(const PhpFunction& function) const {
    for (const FilterCallback& filter : internal_filters_)
        if (filter(function)) {
            if (YLogger::instance().level() >= YLogger::TRACE)
                YLOG(YLogger::TRACE, "Internal function {} is filtered", const_cast<PhpFunction&>(function).full_name());
            return true;
        }
    return false;
}

// The filters changed (or were never asked in this process): the functions met so far are judged
// again; the others are judged when first met.
void ExecHandler::filterInternalFunctions() {
    YLOG(YLogger::DEBUG, "Filtering PHP internal functions");
    for (const std::unique_ptr<PhpFunction>& object : g_process_functions)
        object->filtered = isInternalFunctionFiltered(*object);
    internal_filters_evaluated_ = true;
}

bool ExecHandler::rinit(int, int) {
    if (user_filter_reset_requested_) {
        YLOG(YLogger::DEBUG, "Resetting PHP user functions filter");
        user_filter_reset_requested_ = false;
        reset_opcache();
    }
    // A request that no feature follows (HEAD, OPTIONS) registered no filter: judging the
    // functions now would leave every one unselected until the configuration changes.
    if (!internal_filters_evaluated_ && !quiet())
        filterInternalFunctions();
    return true;
}

void ExecHandler::reset_user_function_filters() {
    YLOG(YLogger::DEBUG, "Reset PHP user function filters requested");
    user_filter_reset_requested_ = true;
}

void ExecHandler::reset_internal_function_filters() {
    YLOG(YLogger::DEBUG, "Reset PHP internal function filters requested");
    internal_filters_evaluated_ = false;
}

}  // namespace NorvPHP
