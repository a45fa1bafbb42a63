#pragma once
// The monitoring rules of one PHP process: loaded from the configuration store, reloaded when the
// configuration ID changes, selected per request by application, and evaluated in rule id order.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "YJson.h"
#include "YLogEpisode.h"
#include "YPatternSet.h"
#include "YVariant.h"
#include "monitor/lib/monitor_rules.h"

struct _zval_struct;

namespace Monitor {

// What the rule book needs of its process: the configuration store and the execution hook.
class Environment {
public:
    virtual ~Environment() = default;
    virtual uint32_t config_id() const = 0;
    virtual YVariant config_value(std::string_view name_space, std::string_view key) const = 0;
    // Ask the execution hook to filter the functions again; false when it cannot.
    virtual bool reset_internal_function_filters() = 0;
    virtual bool reset_user_function_filters() = 0;
};

// One returning call, as the function rules see it.
class CallInfo {
public:
    virtual ~CallInfo() = default;
    virtual const FunctionInfo& function() const = 0;
    // True when the call's kept return value is false.
    virtual bool returned_false() const = 0;
};

// Receives the events of the rules that fire, to report them to the daemon.
class EventReporter {
public:
    virtual ~EventReporter() = default;
    virtual bool activate(RequestContext& request) = 0;
    virtual void reset() = 0;
    virtual void function_error_event(const Rule& rule, RequestContext& request, const CallInfo& call) = 0;
    virtual void slow_function_exec_event(const Rule& rule, RequestContext& request,
                                          const CallInfo& call) = 0;
    virtual void php_error_event(const Rule& rule, RequestContext& request, int type,
                                 std::optional<std::string_view> file, unsigned line,
                                 std::optional<std::string_view> message) = 0;
    virtual void slow_request_event(const Rule& rule, RequestContext& request) = 0;
    virtual void high_memory_usage_event(const Rule& rule, RequestContext& request) = 0;
    // True when the event was queued for the daemon.
    virtual bool custom_event(const Rule& rule, RequestContext& request,
                              std::optional<std::string_view> type,
                              std::optional<std::string_view> text, int severity,
                              const _zval_struct* data) = 0;
};

// The watch mask of one PHP function, tagged with the selection of rules it was computed for, so
// that a reload or another selection makes it be computed again.
struct WatchInfo {
    uint32_t mask = 0;
    uint64_t generation = 0;  // 0: never computed
};

class RuleBook {
public:
    RuleBook(Environment& environment, std::unique_ptr<EventReporter> reporter);
    ~RuleBook();
    RuleBook(const RuleBook&) = delete;
    RuleBook& operator=(const RuleBook&) = delete;

    bool load_rules() { return load_rules_from_conf(); }
    bool load_rules_from_conf();
    // Replaces the rules by those of a rule document; false (rules kept) when it is no array.
    bool load_rules_from_json(const YJson::Document& document);

    // Reloads when the configuration changed, then selects the rules that apply to the request.
    bool activate(RequestContext& request);
    bool rinit(const RequestContext&) { return true; }
    void rshutdown(const RequestContext&) {}
    // Request end: no rule is active until the next activation, which takes the same selection
    // again while the rules and the application stay.
    void reset();

    // True when a slow-function or function-error rule of the loaded set matches: the execution
    // hook filters a function once for every request, whatever application it serves.
    bool function_match(const FunctionInfo& function) const;
    // OR of the watch types of the active function rules that match the function.
    uint32_t get_watch_types_mask(const FunctionInfo& function) const;
    // True when an active rule of this request watches functions (slow execution or errors);
    // timed_functions() when one of them is a slow-execution rule.
    bool watches_functions() const { return active_watch_types() != 0; }
    bool times_functions() const { return (active_watch_types() & WATCH_SLOW_EXEC) != 0; }
    // The function's mask for the current selection, computed again when the selection changed
    // since the watch info was last brought up to date.
    uint32_t watch_mask(WatchInfo& info, const FunctionInfo& function) const;
    // Changes whenever a function's mask may: the rules were reloaded or another selection made.
    uint64_t watch_generation() const { return watch_generation_; }

    void eval_function(RequestContext& request, const CallInfo& call, const WatchInfo& watch);
    void eval_request(RequestContext& request);
    void eval_error(RequestContext& request, int type, std::optional<std::string_view> file,
                    unsigned line, std::optional<std::string_view> message);
    // True when a rule fired and its event was queued for the daemon (false when every event
    // was refused: too large, no room). A custom event that no rule takes is logged once, with its name;
    // the next ones are counted, and the count is logged when the rules are loaded again.
    bool eval_custom_event(RequestContext& request, std::string_view name,
                           std::optional<std::string_view> type, std::optional<std::string_view> text,
                           int severity, const _zval_struct* data);

    // True when an active rule keeps a code-trace action.
    bool codetrace_actions() const { return active_ && selection_.codetrace_actions; }
    uint32_t conf_id() const { return conf_id_; }
    const std::map<int32_t, std::shared_ptr<Rule>>& rules() const { return rules_; }
    const std::vector<std::shared_ptr<Rule>>& active_rules(EventType type) const;

private:
    using RuleList = std::vector<std::shared_ptr<Rule>>;

    // Runs the fired rule's sequence: code-trace request, report, user event.
    template <typename Report>
    void fire(const Rule& rule, const EvalResult& result, RequestContext& request, Report&& report);
    // The rules that apply to one application and what follows from them. They change only with
    // the loaded rules or the application, so a request of the same application as the last one
    // takes them as they are.
    struct Selection {
        int32_t app_id = -1;
        std::array<RuleList, kRuleKinds> by_kind;
        // Per entry of function_rules_: its watch type when the rule applies, else 0.
        std::vector<uint32_t> watch;
        uint32_t watch_types = 0;  // OR of watch
        bool codetrace_actions = false;
    };

    // Makes the selection for app_id, unless the one made last holds for it; a new watch
    // generation starts when the selected rules differ from the last ones.
    void select(int32_t app_id);
    // The selection's watch types while it is active and numbers the loaded function rules.
    uint32_t active_watch_types() const { return active_ && selection_current_ ? selection_.watch_types : 0; }
    // Compiles the patterns of the loaded function rules into one matcher.
    void build_function_matcher();
    // The positions in function_rules_ of the loaded rules whose pattern matches ident; computed
    // once per ident until the rules are reloaded.
    const std::vector<uint32_t>& matching_function_rules(std::string_view ident) const;

    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Logs how many custom events found no rule since the first one was logged.
    void end_unmatched_custom_events();

    Environment& environment_;
    uint32_t conf_id_ = 0;
    std::map<int32_t, std::shared_ptr<Rule>> rules_;
    // Every function rule's pattern in one automaton whose memory grows with the rule count:
    // the execution hook asks about every internal function at each filter pass, and one scan
    // answers for all rules, whatever their number.
    std::unique_ptr<YPatternSet> function_matcher_;
    // The loaded rules with a function pattern, in the matcher's order.
    RuleList function_rules_;
    // Which function rules match an ident, for the loaded rules: the execution hook asks about
    // every function of every request, and a function's answer stays until the rules change.
    mutable std::unordered_map<std::string, std::vector<uint32_t>, TextHash, std::equal_to<>> matches_;
    // The selection made last; it applies while a request is active (from activate to reset).
    Selection selection_;
    bool selection_current_ = false;  // made for the loaded rules
    bool active_ = false;
    std::unique_ptr<EventReporter> reporter_;
    uint64_t watch_generation_ = 1;
    YLogEpisode unmatched_custom_events_;
};

}  // namespace Monitor
