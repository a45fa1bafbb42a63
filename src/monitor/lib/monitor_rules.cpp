/*
 * Turns the JSON description of a monitoring rule into a typed rule, and decides whether a
 * function call, a request, a PHP error or a custom event makes that rule fire. Rule::create_rule
 * picks the class from the type text, then Rule::load_rule has a RuleLoader read the object and
 * hand each value back to the rule through proxy_. Loading ends by sorting the conditions, and the
 * evaluators rely on that order because they stop at the first condition that holds. A refused
 * value is logged and ends the load with false, which leaves the rule partly filled, so only a
 * rule whose load returned true is fit for evaluation.
 */
#include "monitor/lib/monitor_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <re2/re2.h>

#include "YLogger.h"

namespace Monitor {

namespace {

// A two-way table between enum values and their configuration texts, searched linearly. N must
// equal the number of entries listed: a larger N would leave trailing entries with an empty text,
// and parse would then accept an empty string as a known value.
template <typename Enum, size_t N>
struct EnumTexts {
    std::array<std::pair<Enum, std::string_view>, N> entries;
    Enum none;

    // Compares without regard to ASCII case, so "Php-Error" finds "php-error". Unknown text gives
    // the table's none value, which callers test for instead of a separate error flag.
    Enum parse(std::string_view text) const {
        const auto same = [text](std::string_view known) {
            return text.size() == known.size() &&
                   std::equal(text.begin(), text.end(), known.begin(), [](char a, char b) {
                       const auto lower = [](char c) {
                           // Folds only A to Z by hand, so the result does not depend on the
                           // process locale, which PHP scripts can change.
                           return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                       };
                       return lower(a) == lower(b);
                   });
        };
        for (const auto& [value, known] : entries)
            if (same(known))
                return value;
        return none;
    }
    std::string_view text(Enum value) const {
        for (const auto& [known, text] : entries)
            if (known == value)
                return text;
        // Reached for none and for a value without an entry; the caller gets an empty view, not an
        // error.
        return {};
    }
};

constexpr EnumTexts<EventType, 8> kEventTypes{{{
                                                  {EventType::FUNCTION_SLOW_EXEC, "function-slow-exec"},
                                                  {EventType::FUNCTION_ERROR, "function-error"},
                                                  {EventType::REQUEST_SLOW_EXEC, "request-slow-exec"},
                                                  {EventType::REQUEST_HIGH_MEM_USAGE, "request-high-mem-usage"},
                                                  {EventType::PHP_ERROR, "php-error"},
                                                  {EventType::CUSTOM, "custom"},
                                                  {EventType::JQ_EXEC_DELAY, "jq-exec-delay"},
                                                  {EventType::JQ_EXEC_FAILURE, "jq-exec-failure"},
                                              }},
                                              EventType::NONE};
constexpr EnumTexts<EventSeverity, 3> kSeverities{{{
                                                      {EventSeverity::NOTICE, "notice"},
                                                      {EventSeverity::WARNING, "warning"},
                                                      {EventSeverity::CRITICAL, "critical"},
                                                  }},
                                                  EventSeverity::NONE};
constexpr EnumTexts<EventActionType, 3> kActionTypes{{{
                                                         {EventActionType::URL, "url"},
                                                         {EventActionType::EMAIL, "email"},
                                                         {EventActionType::CODETRACE, "codetrace"},
                                                     }},
                                                     EventActionType::NONE};
constexpr EnumTexts<EventActionContentType, 2> kContentTypes{
    {{
        {EventActionContentType::JSON, "json"},
        {EventActionContentType::FORM_URLENCODED, "x-www-form-urlencoded"},
    }},
    EventActionContentType::NONE};

}  // namespace

std::string_view kind_text(const FunctionInfo& function) {
    return function.is_internal() ? "INTERNAL" : "USER";
}

// In this and the following pairs, parsing gives NONE for unknown text, and the reverse lookup
// gives an empty text for NONE.
EventType get_event_type(std::string_view text) { return kEventTypes.parse(text); }
std::string_view get_event_type(EventType type) { return kEventTypes.text(type); }
EventSeverity get_event_severity(std::string_view text) { return kSeverities.parse(text); }
std::string_view get_event_severity(EventSeverity severity) { return kSeverities.text(severity); }
EventActionType get_event_action_type(std::string_view text) { return kActionTypes.parse(text); }
std::string_view get_event_action_type(EventActionType type) { return kActionTypes.text(type); }
EventActionContentType get_event_action_content_type(std::string_view text) {
    return kContentTypes.parse(text);
}
std::string_view get_event_action_content_type(EventActionContentType type) {
    return kContentTypes.text(type);
}

// Keeps the part below a millisecond as a fraction: 1 sec and 500250000 nsec give 1500.25. Rule
// thresholds are compared with this unrounded value.
double to_milliseconds(YTime::Timestamp time) {
    return static_cast<double>(time.sec) * 1000.0 + static_cast<double>(time.nsec) / 1000000.0;
}

// ---- the loader

bool RuleLoader::reject(std::string message) {
    proxy_.set_error(message);
    return false;
}

// An absent optional element counts as success and leaves out untouched, so the caller's initial
// value stands as the default. On failure out is not written either.
bool RuleLoader::read_integer(const YJson::Object& object, std::string_view key, bool required,
                              int64_t min_value, int32_t& out) {
    const YJson::Value value = object.get(key);
    if (!value.exists())
        return required ? reject(fmt::format("Missing \"{}\" element", key)) : true;
    if (!value.is_number())
        return reject(fmt::format("Invalid \"{}\" value; expected a number", key));
    // A fraction or a number beyond 32 bits is refused, as is one below the accepted range.
    const auto number = value.to_integer<int32_t>();
    if (!number || *number < min_value)
        return reject(fmt::format("Invalid \"{}\" value {}", key, value.to_json()));
    out = *number;
    return true;
}

// Follows the same contract as read_integer: an absent optional element succeeds without writing
// out. The what argument is only the noun used in the error message.
bool RuleLoader::read_text(const YJson::Object& object, std::string_view key, bool required,
                           std::string_view what, std::string& out) {
    const YJson::Value value = object.get(key);
    if (!value.exists())
        return required ? reject(fmt::format("Missing \"{}\" element", key)) : true;
    if (!value.is_string())
        return reject(fmt::format("Invalid \"{}\" {}; expected a string", key, what));
    out = value.to_string();
    return true;
}

// The order of the steps matters. The ID comes first because set_error chooses its message by it,
// and the name comes before the pattern because FunctionRule::set_regex_match logs both. Each
// setter can refuse its value, which ends the load at once.
bool RuleLoader::load_rule(const YJson::Object& object) {
    int32_t id = -1;
    if (!read_integer(object, "rule_id", true, 0, id) || !proxy_.set_id(id))
        return false;
    // An explicit -1 is accepted here and for app_id, while rule_id must be 0 or more. Without the
    // element the setter is not called, and the rule keeps the value it was constructed with.
    if (object.contains("rule_parent_id")) {
        int32_t parent_id = -1;
        if (!read_integer(object, "rule_parent_id", false, -1, parent_id) ||
            !proxy_.set_parent_id(parent_id))
            return false;
    }
    if (object.contains("app_id")) {
        int32_t app_id = -1;
        if (!read_integer(object, "app_id", false, -1, app_id) || !proxy_.set_app_id(app_id))
            return false;
    }
    std::string text;
    if (!read_text(object, "rule_name", true, "element", text) || !proxy_.set_name(text))
        return false;
    // The contains test is needed because text is reused: read_text succeeds on an absent element
    // without writing, so the rule name would otherwise be passed on as the description, and below
    // as the pattern.
    if (object.contains("rule_description") &&
        (!read_text(object, "rule_description", false, "element", text) ||
         !proxy_.set_description(text)))
        return false;
    if (object.contains("regex_match") &&
        (!read_text(object, "regex_match", false, "value", text) || !proxy_.set_regex_match(text)))
        return false;
    return load_conditions(object) && load_actions(object);
}

// Shared walk over an array of objects, with the element reader passed as a member pointer. It
// stops at the first bad element, but the elements before it have already been added to the rule.
bool RuleLoader::load_list(const YJson::Object& object, std::string_view key, bool may_be_empty,
                           bool (RuleLoader::*load_element)(const YJson::Object&)) {
    const YJson::Value list = object.get(key);
    // An absent list is accepted even when may_be_empty is false; that flag refuses only an array
    // that is present without elements. A rule can therefore load without conditions, and the
    // evaluators have to cope with that.
    if (!list.exists())
        return true;
    if (!list.is_array())
        return reject(fmt::format("Invalid \"{}\" element; expected an array", key));
    if (!may_be_empty && list.to_array().empty())
        return reject(fmt::format("Empty \"{}\" array", key));
    for (const YJson::Value element : list.to_array()) {
        if (!element.is_object())
            return reject(fmt::format("Invalid element in the \"{}\" array; expected an object", key));
        if (!(this->*load_element)(element.to_object()))
            return false;
    }
    return true;
}

bool RuleLoader::load_conditions(const YJson::Object& object) {
    return load_list(object, "conditions", false, &RuleLoader::load_condition);
}

// Builds the whole condition locally and adds it only after every element was accepted, so a
// half-read condition does not reach the rule. The threshold and the mask are optional and keep
// the defaults of EventCondition.
bool RuleLoader::load_condition(const YJson::Object& object) {
    EventCondition condition;
    if (!read_integer(object, "condition_id", true, 0, condition.id))
        return false;
    std::string severity;
    if (!read_text(object, "severity", true, "value", severity))
        return false;
    condition.severity = get_event_severity(severity);
    if (condition.severity == EventSeverity::NONE)
        return reject(fmt::format("Invalid \"severity\" value {}", severity));
    if (const YJson::Value threshold = object.get("threshold"); threshold.exists()) {
        if (!threshold.is_number())
            return reject("Invalid \"threshold\" value; expected a number");
        // Unlike the integer elements, a threshold may have a fraction, such as 0.5.
        condition.threshold = threshold.to_double();
    }
    if (const YJson::Value mask = object.get("mask"); mask.exists()) {
        if (!mask.is_number())
            return reject("Invalid \"mask\" value; expected a number");
        const auto bits = mask.to_integer<uint32_t>();
        if (!bits)
            return reject(fmt::format("Invalid \"mask\" value {}", mask.to_json()));
        condition.mask = *bits;
    }
    return proxy_.add_event_condition(condition);
}

bool RuleLoader::load_actions(const YJson::Object& object) {
    return load_list(object, "actions", true, &RuleLoader::load_action);
}

// Each action is checked in full, including types that Rule::add_event_action then drops, so a bad
// e-mail action still makes the whole rule fail to load.
bool RuleLoader::load_action(const YJson::Object& object) {
    EventAction action;
    if (!read_integer(object, "action_id", true, 0, action.id))
        return false;
    std::string type;
    if (!read_text(object, "action_type", true, "value", type))
        return false;
    action.type = get_event_action_type(type);
    if (action.type == EventActionType::NONE)
        return reject(fmt::format("Invalid \"action_type\" value {}", type));
    // The lowest 32-bit value is the minimum, so any negative ID passes. Rule::has_actions takes a
    // negative condition ID as applying to every condition.
    if (!read_integer(object, "action_condition_id", false, INT32_MIN, action.condition_id))
        return false;
    // The content type is looked at for URL actions only; on another type the element is ignored,
    // even when its text is unknown.
    if (action.type == EventActionType::URL && object.contains("action_content_type")) {
        std::string content_type;
        if (!read_text(object, "action_content_type", false, "value", content_type))
            return false;
        action.content_type = get_event_action_content_type(content_type);
        if (action.content_type == EventActionContentType::NONE)
            return reject(fmt::format("Invalid \"action_content_type\" value {}", content_type));
    }
    // A code-trace action needs no target and one that is given is not read; the URL and e-mail
    // types must have it.
    if (action.type != EventActionType::CODETRACE &&
        !read_text(object, "action_target", true, "value", action.target))
        return false;
    return proxy_.add_event_action(action);
}

// ---- the rule

Rule::Rule(RuleBook& book, EventType type)
    : loader_(std::make_shared<RuleLoader>(*this)), book_(book), type_(type) {}

Rule::~Rule() = default;

// Returns null when there is no rule class for the type, so the caller must test the result. The
// rule returned is still empty and needs load_rule.
std::shared_ptr<Rule> Rule::create_rule(RuleBook& book, std::string_view type_text) {
    switch (get_event_type(type_text)) {
    case EventType::FUNCTION_SLOW_EXEC:
        return std::make_shared<SlowFunctionExecRule>(book);
    case EventType::FUNCTION_ERROR:
        return std::make_shared<FunctionErrorRule>(book);
    case EventType::REQUEST_SLOW_EXEC:
        return std::make_shared<SlowRequestRule>(book);
    case EventType::REQUEST_HIGH_MEM_USAGE:
        return std::make_shared<HighMemoryUsageRule>(book);
    case EventType::PHP_ERROR:
        return std::make_shared<PhpErrorRule>(book);
    case EventType::CUSTOM:
        return std::make_shared<CustomEventRule>(book);
    // These two types are known but have no rule class here, so they give null without the warning
    // that an unknown type gets.
    case EventType::JQ_EXEC_DELAY:
    case EventType::JQ_EXEC_FAILURE:
        return nullptr;
    case EventType::NONE:
        break;
    }
    YLOG(YLogger::WARNING, "Invalid monitoring rule type \"{}\"", type_text);
    return nullptr;
}

// Sorts only after a successful load; add_event_condition itself keeps document order.
bool Rule::load_rule(const YJson::Object& object) {
    if (!loader_->load_rule(object))
        return false;
    // Puts the greater severity value first and, within one severity, the lower ID. As evaluation
    // stops at the first condition that holds, this decides which one is reported: with equal
    // severity, ID 3 at 100 msec wins over ID 7 at 500 msec for a call of 600 msec. Reordering the
    // EventSeverity enumerators would change the outcome.
    std::sort(conditions_.begin(), conditions_.end(), [](const Condition& a, const Condition& b) {
        if (a.severity != b.severity)
            return a.severity > b.severity;
        return a.id < b.id;
    });
    return true;
}

// A negative ID means that the load failed before set_id, when there is nothing to identify the
// rule by. Between set_id and set_name the message has the ID but not yet the loaded name.
void Rule::set_error(std::string_view message) {
    if (id_ < 0)
        YLOG(YLogger::WARNING, "Invalid rule: {}", message);
    else
        YLOG(YLogger::WARNING, "Invalid rule \"{}\" with ID {}: {}", name_, id_, message);
}

bool Rule::set_id(int32_t id) {
    id_ = id;
    return true;
}

bool Rule::set_parent_id(int32_t id) {
    parent_id_ = id;
    return true;
}

bool Rule::set_app_id(int32_t id) {
    app_id_ = id;
    return true;
}

bool Rule::set_name(std::string_view name) {
    name_ = name;
    return true;
}

bool Rule::set_description(std::string_view) { return true; }

// The base rule accepts a pattern and drops it, so a regex_match element does not make a request
// or error rule fail. FunctionRule has its own version, which compiles it.
bool Rule::set_regex_match(std::string_view) { return true; }

bool Rule::add_event_condition(const EventCondition& condition) {
    conditions_.emplace_back(condition);
    return true;
}

// Keeps code-trace actions only and still returns true for the others, so that they do not fail
// the load. Both has_actions methods rely on this filter: to them, an entry in actions_ means a
// code trace.
bool Rule::add_event_action(const EventAction& action) {
    if (action.type == EventActionType::CODETRACE)
        actions_.emplace_back(action);
    return true;
}

// The defaults from here on match nothing and return the same empty result as an evaluator whose
// conditions do not hold. A rule class replaces only those for the events it handles.
bool Rule::function_match(const FunctionInfo&) const { return false; }
uint32_t Rule::get_watch_type() const { return 0; }
EvalResult Rule::eval_function(const FunctionInfo&) const { return {}; }
EvalResult Rule::eval_request(const RequestContext&) const { return {}; }
EvalResult Rule::eval_error(int, std::optional<std::string_view>, unsigned,
                            std::optional<std::string_view>) const {
    return {};
}
EvalResult Rule::eval_custom_event(std::string_view) const { return {}; }

// Tells whether a code trace is wanted for one condition. With a single action bound to condition
// 4, condition 9 gives false; an action with ID -1 would make it true for both.
bool Rule::has_actions(int32_t condition_id) const {
    return std::any_of(actions_.begin(), actions_.end(), [condition_id](const Action& action) {
        return action.condition_id < 0 || action.condition_id == condition_id;
    });
}

// Needs no search by type, because add_event_action stores no other type than CODETRACE.
bool Rule::has_actions(EventActionType type) const {
    return type == EventActionType::CODETRACE && !actions_.empty();
}

// Common result of every evaluator that found its condition: the first member marks the rule as
// fired, the second says whether this condition also asks for a code trace.
EvalResult Rule::fired(const Condition& condition) const {
    return {true, has_actions(condition.id)};
}

// ---- function rules

FunctionRule::FunctionRule(RuleBook& book, EventType type, bool quote_name_in_errors)
    : Rule(book, type), quote_name_in_errors_(quote_name_in_errors) {}

FunctionRule::~FunctionRule() = default;

// Returning false makes RuleLoader::load_rule give up the rule. An empty pattern is refused up
// front, since as a full match it could fit nothing but an empty ident.
bool FunctionRule::set_regex_match(std::string_view pattern) {
    if (pattern.empty()) {
        YLOG(YLogger::WARNING, "Empty \"regex_match\" value for the rule \"{}\" with ID {}", name(),
             id());
        return false;
    }
    RE2::Options options;
    // RE2's own error logging is turned off because the failure is logged below, together with the
    // rule it belongs to.
    options.set_log_errors(false);
    pattern_ = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (pattern_->ok())
        return true;
    if (quote_name_in_errors_)
        YLOG(YLogger::WARNING, "Invalid regular expression for the rule \"{}\" with ID {}: {}",
             name(), id(), pattern_->error());
    else
        YLOG(YLogger::WARNING, "Invalid regular expression for the rule {} with ID {}: {}", name(),
             id(), pattern_->error());
    return false;
}

// The pattern must cover the whole ident: "curl_" does not match "curl_exec", but "curl_.*" does.
// A rule loaded without a pattern matches no function.
bool FunctionRule::function_match(const FunctionInfo& function) const {
    if (!pattern_ || !pattern_->ok())
        return false;
    const std::string_view ident = function.ident();
    return RE2::FullMatch(re2::StringPiece(ident.data(), ident.size()), *pattern_);
}

SlowFunctionExecRule::SlowFunctionExecRule(RuleBook& book)
    : FunctionRule(book, EventType::FUNCTION_SLOW_EXEC, true) {}

// A threshold is inclusive, and the first condition in sorted order that is reached decides. With
// 1000 msec sorted before 200 msec, a call of 350 msec skips the first and fires the second, while
// one of exactly 1000 msec fires the first.
EvalResult SlowFunctionExecRule::eval_function(const FunctionInfo& function) const {
    const double msec = to_milliseconds(function.execution_time());
    YLOG(YLogger::FINEST, "[rule {} - {}] checking {} function {} execution time {:.3f} msec", id(),
         name(), kind_text(function), function.full_name(), msec);
    for (const Condition& condition : conditions()) {
        if (condition.threshold <= msec) {
            YLOG(YLogger::DEBUG,
                 "[rule {} - {}] {} function {} execution time {:.3f} msec >= {} threshold {:.3f} msec",
                 id(), name(), kind_text(function), function.full_name(), msec,
                 get_event_severity(condition.severity), condition.threshold);
            return fired(condition);
        }
    }
    return {};
}

FunctionErrorRule::FunctionErrorRule(RuleBook& book)
    : FunctionRule(book, EventType::FUNCTION_ERROR, false) {}

// Does not look at the call's outcome or at a threshold: calling it already means that the
// function failed. Only the first sorted condition can fire, so actions bound to a later one have
// no effect.
EvalResult FunctionErrorRule::eval_function(const FunctionInfo& function) const {
    if (conditions().empty())
        return {};
    const Condition& condition = conditions().front();
    YLOG(YLogger::DEBUG, "[rule {} - {}, condition {}] {} function {} {}", id(), name(), condition.id,
         kind_text(function), function.full_name(), get_event_severity(condition.severity));
    return fired(condition);
}

// ---- request rules

SlowRequestRule::SlowRequestRule(RuleBook& book) : Rule(book, EventType::REQUEST_SLOW_EXEC) {}

// Works like the slow-function check, on the duration of the whole request; without conditions the
// loop is skipped and the rule does not fire.
EvalResult SlowRequestRule::eval_request(const RequestContext& request) const {
    const double msec = to_milliseconds(request.duration());
    YLOG(YLogger::FINEST, "[rule {} - {}] checking request time {:.3f} msec", id(), name(), msec);
    for (const Condition& condition : conditions()) {
        if (condition.threshold <= msec) {
            YLOG(YLogger::DEBUG,
                 "[rule {} - {}, condition {}] request time {:.3f} msec >= {} threshold {:.3f} msec",
                 id(), name(), condition.id, msec, get_event_severity(condition.severity),
                 condition.threshold);
            return fired(condition);
        }
    }
    return {};
}

HighMemoryUsageRule::HighMemoryUsageRule(RuleBook& book)
    : Rule(book, EventType::REQUEST_HIGH_MEM_USAGE) {}

// Converts a threshold in kB to whole bytes, dropping the fraction: 1.5 gives 1536. No value means
// a limit that cannot be reached, and zero or less gives 0, which every peak reaches.
std::optional<uint64_t> HighMemoryUsageRule::memory_limit(double threshold_kb) {
    const double bytes = threshold_kb * 1024.0;
    // 2^64 is exact as a double; at or above it no byte count is that large.
    if (std::isnan(bytes) || bytes >= 18446744073709551616.0)
        return std::nullopt;
    if (bytes <= 0.0)
        return 0;
    return static_cast<uint64_t>(bytes);
}

EvalResult HighMemoryUsageRule::eval_request(const RequestContext& request) const {
    const uint64_t peak = request.memory_peak_usage();
    const double kb = static_cast<double>(peak) / 1024.0;
    YLOG(YLogger::FINEST, "[rule {} - {}] checking memory peak usage {:.3f} kB", id(), name(), kb);
    for (const Condition& condition : conditions()) {
        const auto limit = memory_limit(condition.threshold);
        // Compares whole bytes, so a peak of 2097152 bytes reaches a threshold of 2048 kB exactly;
        // the kB value above serves the log only. A condition without a reachable limit is passed
        // over and the next one is tried.
        if (limit && *limit <= peak) {
            YLOG(YLogger::DEBUG,
                 "[rule {} - {}, condition {}] memory peak usage {:.3f} kB >= {} threshold {:.3f} kB",
                 id(), name(), condition.id, kb, get_event_severity(condition.severity),
                 condition.threshold);
            return fired(condition);
        }
    }
    return {};
}

// ---- error and custom-event rules

PhpErrorRule::PhpErrorRule(RuleBook& book) : Rule(book, EventType::PHP_ERROR) {}

// Only the error type counts; file, line and message are ignored. Type 8 against mask 10 leaves
// bit 8 and fires, type 4 leaves nothing. A condition with mask 0 cannot match.
EvalResult PhpErrorRule::eval_error(int type, std::optional<std::string_view>, unsigned,
                                    std::optional<std::string_view>) const {
    for (const Condition& condition : conditions()) {
        if ((static_cast<uint32_t>(type) & condition.mask) != 0) {
            YLOG(YLogger::DEBUG, "[rule {} - {}, condition {}] php error 0x{:X} matches the {} mask 0x{:X}",
                 id(), name(), condition.id, static_cast<uint32_t>(type),
                 get_event_severity(condition.severity), condition.mask);
            return fired(condition);
        }
    }
    return {};
}

CustomEventRule::CustomEventRule(RuleBook& book) : Rule(book, EventType::CUSTOM) {}

// The rule's name doubles as the event name and must be equal byte for byte, including case,
// unlike the type texts. The first sorted condition is taken without checking its threshold or
// mask, and the empty test protects front().
EvalResult CustomEventRule::eval_custom_event(std::string_view event_name) const {
    if (conditions().empty() || event_name != name())
        return {};
    return fired(conditions().front());
}

}  // namespace Monitor
