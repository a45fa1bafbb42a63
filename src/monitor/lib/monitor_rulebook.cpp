/*
 * Loads the monitoring rules from the configuration, selects those that apply to the application
 * of the current request, and checks function calls, whole requests, PHP errors and custom events
 * against them. A rule that fires goes to the reporter and its name is stored with the request.
 * activate has to come first in a request: it reloads the rules when the configuration ID has
 * changed and then selects, while reset ends the active state. A function rule is known by its
 * position in function_rules_; the pattern set, the match cache and selection_.watch all use that
 * number, so a reload has to renew all of them.
 */
#include "monitor/lib/monitor_rulebook.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <re2/re2.h>

#include "YLogger.h"

namespace Monitor {

namespace {

constexpr size_t kind_index(EventType type) { return static_cast<size_t>(type); }

// Bound of the match cache: code that makes functions without end (closures of eval'd code)
// cannot grow it past this; it starts again empty.
constexpr size_t kMaxCachedIdents = 65536;

}  // namespace

RuleBook::RuleBook(Environment& environment, std::unique_ptr<EventReporter> reporter)
    : environment_(environment), reporter_(std::move(reporter)) {}

RuleBook::~RuleBook() = default;

bool RuleBook::load_rules_from_conf() {
    // Taken first: a value that fails to load is not tried again until the ID changes.
    end_unmatched_custom_events();
    // end_unmatched_custom_events logs conf_id_, so the new ID may only be stored after that call;
    // the count belongs to the rules of the old one.
    conf_id_ = environment_.config_id();
    const YVariant value = environment_.config_value("monitor", "rules");
    if (value.type() != YVariant::Type::Json) {
        // A configuration without rules is normal: only a value of another kind is a fault.
        if (value.type() == YVariant::Type::Empty)
            YLOG(YLogger::DEBUG, "The monitor.rules conf value is missing or invalid");
        else
            YLOG(YLogger::WARNING, "The monitor.rules conf value is missing or invalid");
        return false;
    }
    const YJson::Document document(value.getJson());
    if (!document.valid()) {
        YLOG(YLogger::ERROR, "Invalid monitoring rules JSON document");
        YLOG(YLogger::DEBUG, "monitoring rules JSON document: {}", document.error());
        return false;
    }
    if (!load_rules_from_json(document))
        return false;
    YLOG(YLogger::INFO, "Loaded monitoring rules with CONF ID {}", conf_id_);
    return true;
}

// True means that the array was read, not that it held a usable rule: a faulty element is skipped,
// and an empty array leaves no rules. A root of another kind returns before the clear, so the
// rules loaded earlier stay.
bool RuleBook::load_rules_from_json(const YJson::Document& document) {
    const YJson::Value root = document.root();
    if (!root.is_array()) {
        YLOG(YLogger::ERROR, "Invalid monitoring rules JSON document; expected a JSON array");
        return false;
    }
    rules_.clear();
    // Makes select run in full even for an unchanged app_id, because selection_.watch still
    // follows the old numbering of the function rules.
    selection_current_ = false;
    std::unordered_map<std::string, std::shared_ptr<Rule>> by_name;
    for (const YJson::Value element : root.to_array()) {
        if (!element.is_object()) {
            YLOG(YLogger::WARNING, "Invalid monitoring rule; expected a JSON object");
            continue;
        }
        const YJson::Object object = element.to_object();
        const YJson::Value type = object.get("rule_type");
        if (!type.exists()) {
            YLOG(YLogger::WARNING, "Missing monitoring rule \"rule_type\" element");
            continue;
        }
        if (!type.is_string()) {
            YLOG(YLogger::WARNING, "Invalid monitoring rule \"rule_type\" element; expected a string");
            continue;
        }
        const std::shared_ptr<Rule> rule = Rule::create_rule(*this, type.to_string());
        if (!rule || !rule->load_rule(object))
            continue;
        // Names and IDs must both be unique, and the first rule in document order wins. Given A/1,
        // A/2, B/1 and B/2, the second fails on its name and the third on its ID, but B/2 is
        // accepted, since a refused rule reserves neither its name nor its ID.
        if (const auto same_name = by_name.find(rule->name()); same_name != by_name.end()) {
            YLOG(YLogger::WARNING,
                 "Duplicate rule \"{}\" with ID {} ignored; \"{}\" is already used for the rule with ID {}",
                 rule->name(), rule->id(), same_name->second->name(), same_name->second->id());
            continue;
        }
        if (const auto same_id = rules_.find(rule->id()); same_id != rules_.end()) {
            YLOG(YLogger::WARNING,
                 "Duplicate rule \"{}\" with ID {} ignored; ID {} is already used for the rule \"{}\"",
                 rule->name(), rule->id(), same_id->second->id(), same_id->second->name());
            continue;
        }
        by_name.emplace(rule->name(), rule);
        YLOG(YLogger::DEBUG, "Loaded monitoring rule \"{}\" with ID {}", rule->name(), rule->id());
        rules_.emplace(rule->id(), rule);
    }
    build_function_matcher();
    return true;
}

// Renumbers the function rules, so the cached matches, which are lists of those numbers, have to
// go at the same time.
void RuleBook::build_function_matcher() {
    function_rules_.clear();
    matches_.clear();
    function_matcher_ = std::make_unique<YPatternSet>("monitoring function rules");
    for (const auto& [id, rule] : rules_) {
        // A rule without a usable pattern gets no number. The push follows only a successful add,
        // which keeps the set's index equal to the position in function_rules_: if the second of
        // three patterns is refused, the third rule gets index 1 in both.
        const re2::RE2* pattern = rule->function_pattern();
        if (pattern == nullptr || !pattern->ok() || !function_matcher_->add(pattern->pattern(), nullptr))
            continue;
        function_rules_.push_back(rule);
    }
    function_matcher_->compile();
}

// Gives the numbers of all loaded function rules that match, whatever their application; callers
// filter them through selection_.watch, so the cache outlives a change of application. An ident
// without a match is cached as an empty list. The reference lasts only until matches_ is cleared,
// by a reload or by the bound below.
const std::vector<uint32_t>& RuleBook::matching_function_rules(std::string_view ident) const {
    if (auto found = matches_.find(ident); found != matches_.end())
        return found->second;
    std::vector<int> indices;
    if (function_matcher_)
        function_matcher_->matching(ident, indices);
    std::vector<uint32_t> matching(indices.begin(), indices.end());
    // Cleared before the insert, so the entry returned below survives: at 65536 idents the table
    // drops to the new one alone.
    if (matches_.size() >= kMaxCachedIdents) {
        YLOG(YLogger::DEBUG, "Function rule matches of {} functions forgotten", matches_.size());
        matches_.clear();
    }
    return matches_.emplace(std::string(ident), std::move(matching)).first->second;
}

// When a changed configuration fails to load, this call returns before the selection and before
// the reporter is activated.
bool RuleBook::activate(RequestContext& request) {
    if (conf_id_ != environment_.config_id()) {
        YLOG(YLogger::DEBUG, "Configuration changed; re-loading monitoring rules");
        if (!load_rules_from_conf())
            return false;
        // New patterns: the execution hook marks the functions again.
        if (!environment_.reset_internal_function_filters())
            YLOG(YLogger::WARNING, "Failed to reset PHP internal functions filter");
        if (!environment_.reset_user_function_filters())
            YLOG(YLogger::WARNING, "Failed to reset PHP user functions filter");
    }
    // Comes after a possible reload, because it reads both the rules and their numbering.
    select(request.app_id());
    active_ = true;
    reporter_->activate(request);
    return true;
}

void RuleBook::select(int32_t app_id) {
    if (selection_current_ && selection_.app_id == app_id)
        return;
    // A negative app_id in a rule means every application. A rule for 7 applies to a request of
    // application 7 but not to one of 3 or -1; a rule with -1 applies to all three.
    const auto applies = [app_id](const Rule& rule) {
        return rule.app_id() < 0 || (app_id >= 0 && app_id == rule.app_id());
    };
    // Built aside, because the previous selection is still needed for the comparison that decides
    // on a new generation.
    Selection selection;
    selection.app_id = app_id;
    for (const auto& [id, rule] : rules_) {
        if (!applies(*rule))
            continue;
        selection.by_kind[kind_index(rule->type())].push_back(rule);
        selection.codetrace_actions = selection.codetrace_actions || rule->has_actions(EventActionType::CODETRACE);
    }
    // One entry for each function rule, left at 0 when the rule belongs to another application.
    // The matcher's numbers can then index it directly, with no second check of the application.
    selection.watch.assign(function_rules_.size(), 0);
    for (size_t i = 0; i < function_rules_.size(); ++i) {
        const Rule& rule = *function_rules_[i];
        if (applies(rule)) {
            selection.watch[i] = rule.get_watch_type();
            selection.watch_types |= selection.watch[i];
        }
    }
    // The last selection keeps its rules alive, so an equal pointer is the same rule; rules loaded
    // since may number their function rules otherwise.
    if (!selection_current_ || selection.by_kind != selection_.by_kind)
        ++watch_generation_;
    selection_ = std::move(selection);
    selection_current_ = true;
}

// The selection is kept, so the next request of the same application can skip the work in select.
void RuleBook::reset() {
    reporter_->reset();
    active_ = false;
}

// The empty list is static because the result is a reference; it stands in while no request is
// active and for a kind outside the table.
const std::vector<std::shared_ptr<Rule>>& RuleBook::active_rules(EventType type) const {
    static const RuleList none;
    const size_t index = kind_index(type);
    return active_ && index < selection_.by_kind.size() ? selection_.by_kind[index] : none;
}

// Asks about all loaded function rules and not just the selected ones, so the answer stays right
// when a request of another application follows. A reload can change it, which is why activate
// resets the function filters then.
bool RuleBook::function_match(const FunctionInfo& function) const {
    if (function_rules_.empty())
        return false;
    // This branch needs a plain yes or no and leaves the match cache alone; the other one fills
    // the entry that eval_function reads later.
    if (function.is_internal())
        return function_matcher_->any(function.ident());
    return !matching_function_rules(function.ident()).empty();
}

// Combines the watch bits of the matching rules that are in the selection; the others add 0.
uint32_t RuleBook::get_watch_types_mask(const FunctionInfo& function) const {
    if (active_watch_types() == 0)
        return 0;
    uint32_t mask = 0;
    for (const uint32_t i : matching_function_rules(function.ident()))
        mask |= selection_.watch[i];
    return mask;
}

// The mask is kept in the caller's WatchInfo along with the generation it was worked out for.
// Repeated calls of a function cost one comparison until select raises watch_generation_.
uint32_t RuleBook::watch_mask(WatchInfo& info, const FunctionInfo& function) const {
    if (info.generation != watch_generation_) {
        info.mask = get_watch_types_mask(function);
        info.generation = watch_generation_;
    }
    return info.mask;
}

template <typename Report>
void RuleBook::fire(const Rule& rule, const EvalResult& result, RequestContext& request,
                    Report&& report) {
    // The trace is requested before the report runs, so the reporter meets a request that already
    // has it on order.
    if (result.trace_wanted)
        request.request_trace();
    report();
    request.store_event(rule.name());
}

void RuleBook::eval_function(RequestContext& request, const CallInfo& call, const WatchInfo& watch) {
    const FunctionInfo& function = call.function();
    // The rules that match the function, in rule id order, known once per ident: a call costs
    // one look-up, whatever the number of rules.
    const std::vector<uint32_t>& matching = matching_function_rules(function.ident());
    const auto evaluate = [&](EventType type, auto report) {
        for (const uint32_t i : matching) {
            const Rule& rule = *function_rules_[i];
            // A matching pattern is not enough: the rule must also be in the current selection,
            // shown by a watch value other than 0, and be of the kind this pass evaluates.
            if (active_watch_types() == 0 || selection_.watch[i] == 0 || rule.type() != type)
                continue;
            if (const EvalResult result = rule.eval_function(function); result.fired)
                fire(rule, result, request, [&] { (reporter_.get()->*report)(rule, request, call); });
        }
    };
    // The mask spares a pass over the rules when none of that kind is watched. The two tests are
    // independent, so a slow call that also returned false can raise both events, the slow one
    // first.
    if (watch.mask & WATCH_SLOW_EXEC)
        evaluate(EventType::FUNCTION_SLOW_EXEC, &EventReporter::slow_function_exec_event);
    if ((watch.mask & WATCH_FUNCTION_ERROR) && call.returned_false())
        evaluate(EventType::FUNCTION_ERROR, &EventReporter::function_error_event);
}

void RuleBook::eval_request(RequestContext& request) {
    for (const auto& rule : active_rules(EventType::REQUEST_SLOW_EXEC))
        if (const EvalResult result = rule->eval_request(request); result.fired)
            fire(*rule, result, request, [&] { reporter_->slow_request_event(*rule, request); });
    for (const auto& rule : active_rules(EventType::REQUEST_HIGH_MEM_USAGE))
        if (const EvalResult result = rule->eval_request(request); result.fired)
            fire(*rule, result, request, [&] { reporter_->high_memory_usage_event(*rule, request); });
}

void RuleBook::eval_error(RequestContext& request, int type, std::optional<std::string_view> file,
                          unsigned line, std::optional<std::string_view> message) {
    for (const auto& rule : active_rules(EventType::PHP_ERROR))
        if (const EvalResult result = rule->eval_error(type, file, line, message); result.fired)
            fire(*rule, result, request,
                 [&] { reporter_->php_error_event(*rule, request, type, file, line, message); });
}

bool RuleBook::eval_custom_event(RequestContext& request, std::string_view name,
                                 std::optional<std::string_view> type,
                                 std::optional<std::string_view> text, int severity,
                                 const _zval_struct* data) {
    bool any = false;
    bool queued = false;
    for (const auto& rule : active_rules(EventType::CUSTOM)) {
        if (const EvalResult result = rule->eval_custom_event(name); result.fired) {
            any = true;
            fire(*rule, result, request, [&] {
                // The call stands left of the || so that it runs for each rule that fired. With
                // the operands exchanged, the first queued event would keep later rules from being
                // reported.
                queued = reporter_->custom_event(*rule, request, type, text, severity, data) || queued;
            });
        }
    }
    // any and queued differ: an event whose rule fired but whose report was not queued returns
    // false, yet does not count as unmatched.
    if (!any && unmatched_custom_events_.occurred())
        YLOG(YLogger::WARNING, "No Monitoring Custom Event with the name \"{}\"", name);
    return queued;
}

// Ends the count of unmatched events for the rules in force so far. A count of 0 or 1 gives no
// summary; a count of 5 is logged as one line with that number.
void RuleBook::end_unmatched_custom_events() {
    if (const uint64_t count = unmatched_custom_events_.end(); count > 1)
        YLOG(YLogger::WARNING, "{} Monitoring Custom Events found no rule under CONF ID {}", count, conf_id_);
}

}  // namespace Monitor
