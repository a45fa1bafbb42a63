#pragma once
// Monitoring rules: the kinds of event they watch, their conditions and code-trace actions, the
// loader that builds a rule from its JSON object, and the test of each rule kind. Free of the
// engine: a rule sees a function and a request only through the small views below.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "YJson.h"
#include "YTime.h"

namespace re2 {
class RE2;
}

namespace Monitor {

class RuleBook;

enum class EventType : int {
    FUNCTION_SLOW_EXEC = 0,
    FUNCTION_ERROR = 1,
    REQUEST_SLOW_EXEC = 2,
    REQUEST_HIGH_MEM_USAGE = 3,
    PHP_ERROR = 4,
    CUSTOM = 5,
    JQ_EXEC_DELAY = 6,
    JQ_EXEC_FAILURE = 7,
    NONE = 8,
};
// The rule kinds the extension evaluates (0 to 5); job-queue kinds belong to the daemon.
inline constexpr int kRuleKinds = 6;

enum class EventSeverity : int { NOTICE = -1, WARNING = 0, CRITICAL = 1, NONE = 2 };
enum class EventActionType : int { URL = 0, EMAIL = 1, CODETRACE = 2, NONE = 3 };
enum class EventActionContentType : int { JSON = 0, FORM_URLENCODED = 1, NONE = 2 };

// Text to value ignores ASCII case; an unknown text gives NONE. Value to text gives "" for NONE
// and for any value outside the enumeration.
EventType get_event_type(std::string_view text);
std::string_view get_event_type(EventType type);
EventSeverity get_event_severity(std::string_view text);
std::string_view get_event_severity(EventSeverity severity);
EventActionType get_event_action_type(std::string_view text);
std::string_view get_event_action_type(EventActionType type);
EventActionContentType get_event_action_content_type(std::string_view text);
std::string_view get_event_action_content_type(EventActionContentType type);

// Watch-type bits of a function: what the function rules want to see of its calls.
enum WatchType : uint32_t { WATCH_SLOW_EXEC = 1, WATCH_FUNCTION_ERROR = 2 };

struct EventCondition {
    int32_t id = -1;
    EventSeverity severity = EventSeverity::NONE;
    double threshold = 0.0;  // milliseconds, or kilobytes for high-memory rules
    uint32_t mask = 0;       // PHP error types (E_*)
};

struct Condition {
    int32_t id = -1;
    EventSeverity severity = EventSeverity::NONE;
    double threshold = 0.0;
    uint32_t mask = 0;

    Condition() = default;
    explicit Condition(const EventCondition& c)
        : id(c.id), severity(c.severity), threshold(c.threshold), mask(c.mask) {}
};

struct EventAction {
    int32_t id = -1;
    int32_t condition_id = -1;  // -1 (or any negative): every condition of the rule
    EventActionType type = EventActionType::NONE;
    std::string target;
    EventActionContentType content_type = EventActionContentType::NONE;
};

// A kept action; only code-trace actions are kept.
struct Action {
    int32_t id = -1;
    int32_t condition_id = -1;

    Action() = default;
    explicit Action(const EventAction& a) : id(a.id), condition_id(a.condition_id) {}
};

// What the function rules read of one PHP function.
class FunctionInfo {
public:
    virtual ~FunctionInfo() = default;
    virtual bool is_internal() const = 0;
    // The text patterns match: "name", or "class::name" for a method.
    virtual std::string_view ident() const = 0;
    // The name shown in log lines and reports.
    virtual std::string_view full_name() const = 0;
    // The running call's time so far, or the last call's duration when none runs.
    virtual YTime::Timestamp execution_time() const = 0;
};

// "INTERNAL" or "USER", as log lines name a function's kind.
std::string_view kind_text(const FunctionInfo& function);

// What the request rules read of the request, and what the rule book asks of it when a rule fires.
class RequestContext {
public:
    virtual ~RequestContext() = default;
    virtual int32_t app_id() const = 0;
    // The request's duration as the core request's timer measured it.
    virtual YTime::Timestamp duration() const = 0;
    // Peak memory use in bytes.
    virtual uint64_t memory_peak_usage() const = 0;
    // Asks code tracing for a trace of the request; the answer.
    virtual bool request_trace() = 0;
    // Writes a fired rule's name into the code trace.
    virtual bool store_event(std::string_view rule_name) = 0;
};

struct EvalResult {
    bool fired = false;
    bool trace_wanted = false;  // a code-trace action applies to the condition that fired
};

// How the loader fills a rule; a false result stops the load and rejects the rule.
class IRuleProxy {
public:
    virtual ~IRuleProxy() = default;
    virtual void set_error(std::string_view message) = 0;
    virtual bool set_id(int32_t id) = 0;
    virtual bool set_parent_id(int32_t id) = 0;
    virtual bool set_app_id(int32_t id) = 0;
    virtual bool set_name(std::string_view name) = 0;
    virtual bool set_description(std::string_view description) = 0;
    virtual bool set_regex_match(std::string_view pattern) = 0;
    virtual bool add_event_condition(const EventCondition& condition) = 0;
    virtual bool add_event_action(const EventAction& action) = 0;
};

// Reads one rule object key by key and hands every value to its proxy; the first bad value
// rejects the whole rule with one message.
class RuleLoader {
public:
    explicit RuleLoader(IRuleProxy& proxy) : proxy_(proxy) {}
    virtual ~RuleLoader() = default;
    virtual bool load_rule(const YJson::Object& object);

private:
    bool load_conditions(const YJson::Object& object);
    bool load_condition(const YJson::Object& object);
    bool load_actions(const YJson::Object& object);
    bool load_action(const YJson::Object& object);
    // Loads every object of an optional array member with load_element.
    bool load_list(const YJson::Object& object, std::string_view key, bool may_be_empty,
                   bool (RuleLoader::*load_element)(const YJson::Object&));
    // Reads an optional or required integer member of at least min_value into out.
    bool read_integer(const YJson::Object& object, std::string_view key, bool required,
                      int64_t min_value, int32_t& out);
    bool read_text(const YJson::Object& object, std::string_view key, bool required,
                   std::string_view what, std::string& out);
    bool reject(std::string message);

    IRuleProxy& proxy_;
};

class Rule : public virtual IRuleProxy {
public:
    ~Rule() override;
    Rule(const Rule&) = delete;
    Rule& operator=(const Rule&) = delete;

    // A new rule of the kind the text names; none for job-queue kinds and unknown texts (logged).
    static std::shared_ptr<Rule> create_rule(RuleBook& book, std::string_view type_text);
    // Loads the rule object and puts the conditions in evaluation order.
    bool load_rule(const YJson::Object& object);

    void set_error(std::string_view message) override;
    bool set_id(int32_t id) override;
    bool set_parent_id(int32_t id) override;
    bool set_app_id(int32_t id) override;
    bool set_name(std::string_view name) override;
    bool set_description(std::string_view description) override;
    bool set_regex_match(std::string_view pattern) override;
    bool add_event_condition(const EventCondition& condition) override;
    bool add_event_action(const EventAction& action) override;

    virtual bool function_match(const FunctionInfo& function) const;
    // The compiled "regex_match" pattern of a function rule; null for the other kinds.
    virtual const re2::RE2* function_pattern() const { return nullptr; }
    virtual uint32_t get_watch_type() const;
    virtual EvalResult eval_function(const FunctionInfo& function) const;
    virtual EvalResult eval_request(const RequestContext& request) const;
    virtual EvalResult eval_error(int type, std::optional<std::string_view> file, unsigned line,
                                  std::optional<std::string_view> message) const;
    virtual EvalResult eval_custom_event(std::string_view name) const;

    // True when a kept action applies to the condition (its condition id equals it or is negative).
    bool has_actions(int32_t condition_id) const;
    // True for the code-trace type when the rule keeps an action.
    bool has_actions(EventActionType type) const;

    EventType type() const { return type_; }
    int32_t id() const { return id_; }
    int32_t parent_id() const { return parent_id_; }
    int32_t app_id() const { return app_id_; }
    const std::string& name() const { return name_; }
    const std::vector<Condition>& conditions() const { return conditions_; }
    const std::vector<Action>& actions() const { return actions_; }

protected:
    Rule(RuleBook& book, EventType type);
    // The result of the condition that fired.
    EvalResult fired(const Condition& condition) const;

    std::shared_ptr<RuleLoader> loader_;
    RuleBook& book_;

private:
    EventType type_;
    int32_t id_ = -1;
    int32_t parent_id_ = -1;
    std::string name_;
    int32_t app_id_ = -1;
    std::vector<Condition> conditions_;
    std::vector<Action> actions_;
};

// The common part of the two rules that watch function calls: the pattern over identifiers.
class FunctionRule : public Rule {
public:
    ~FunctionRule() override;
    bool set_regex_match(std::string_view pattern) override;
    bool function_match(const FunctionInfo& function) const override;
    const re2::RE2* function_pattern() const override { return pattern_.get(); }

protected:
    FunctionRule(RuleBook& book, EventType type, bool quote_name_in_errors);

private:
    std::unique_ptr<re2::RE2> pattern_;
    bool quote_name_in_errors_;
};

class SlowFunctionExecRule : public FunctionRule {
public:
    explicit SlowFunctionExecRule(RuleBook& book);
    uint32_t get_watch_type() const override { return WATCH_SLOW_EXEC; }
    EvalResult eval_function(const FunctionInfo& function) const override;
};

class FunctionErrorRule : public FunctionRule {
public:
    explicit FunctionErrorRule(RuleBook& book);
    uint32_t get_watch_type() const override { return WATCH_FUNCTION_ERROR; }
    EvalResult eval_function(const FunctionInfo& function) const override;
};

class SlowRequestRule : public Rule {
public:
    explicit SlowRequestRule(RuleBook& book);
    EvalResult eval_request(const RequestContext& request) const override;
};

class HighMemoryUsageRule : public Rule {
public:
    explicit HighMemoryUsageRule(RuleBook& book);
    EvalResult eval_request(const RequestContext& request) const override;
    // The byte count a threshold in kilobytes stands for: 0 for a threshold of 0 or below (every
    // peak reaches it), none beyond the 64-bit range (no peak reaches it).
    static std::optional<uint64_t> memory_limit(double threshold_kb);
};

class PhpErrorRule : public Rule {
public:
    explicit PhpErrorRule(RuleBook& book);
    EvalResult eval_error(int type, std::optional<std::string_view> file, unsigned line,
                          std::optional<std::string_view> message) const override;
};

class CustomEventRule : public Rule {
public:
    explicit CustomEventRule(RuleBook& book);
    EvalResult eval_custom_event(std::string_view name) const override;
};

// Seconds and nanoseconds as milliseconds.
double to_milliseconds(YTime::Timestamp time);

}  // namespace Monitor
