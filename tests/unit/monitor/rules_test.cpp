// The six rule kinds: texts of the enumerations, condition order, and the test of each kind.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_fakes.h"
#include "support/log_capture.h"

namespace monitor_test {
namespace {

using namespace Monitor;

TEST(MonitorEnumerations, TextsParseIgnoringCaseAndUnknownOnesGiveNone) {
    EXPECT_EQ(get_event_type("custom"), EventType::CUSTOM);
    EXPECT_EQ(get_event_type("CUSTOM"), EventType::CUSTOM);
    EXPECT_EQ(get_event_type("Custom"), EventType::CUSTOM);
    EXPECT_EQ(get_event_type("jq-exec-failure"), EventType::JQ_EXEC_FAILURE);
    // Only case is ignored; a trailing space is not trimmed and makes the text unknown.
    EXPECT_EQ(get_event_type("custom "), EventType::NONE);
    EXPECT_EQ(get_event_severity("warning "), EventSeverity::NONE);
    EXPECT_EQ(get_event_severity("Notice"), EventSeverity::NOTICE);
    EXPECT_EQ(get_event_action_type("CodeTrace"), EventActionType::CODETRACE);
    EXPECT_EQ(get_event_action_content_type("X-WWW-Form-Urlencoded"),
              EventActionContentType::FORM_URLENCODED);
    EXPECT_EQ(get_event_action_content_type("xml"), EventActionContentType::NONE);

    EXPECT_EQ(get_event_type(EventType::REQUEST_HIGH_MEM_USAGE), "request-high-mem-usage");
    EXPECT_EQ(get_event_severity(EventSeverity::CRITICAL), "critical");
    EXPECT_EQ(get_event_severity(EventSeverity::NONE), "");
    // Values outside the enumeration give an empty text, so the lookup must check the range at
    // both ends before it indexes or selects anything.
    EXPECT_EQ(get_event_type(static_cast<EventType>(42)), "");
    EXPECT_EQ(get_event_action_type(static_cast<EventActionType>(-1)), "");
}

// One rule loaded from its object; the book stays alive with it.
struct OneRule {
    // The order of the members matters: the environment and the reporter refer to the journal, and
    // the book refers to the environment. Members are built in this order and destroyed in
    // reverse, so each outlives its users.
    Journal journal;
    FakeEnvironment environment{journal};
    RuleBook book{environment, std::make_unique<RecordingReporter>(journal)};
    std::shared_ptr<Rule> rule;

    // The rule always has ID 1 and the name "r". The conditions are given already joined by
    // commas, while extra must bring its own leading comma.
    OneRule(const std::string& type, const std::string& conditions, const std::string& extra = "") {
        const std::string text = "[{\"rule_type\":\"" + type +
                                 "\",\"rule_id\":1,\"rule_name\":\"r\",\"conditions\":[" + conditions +
                                 "]" + extra + "}]";
        EXPECT_TRUE(book.load_rules_from_json(YJson::Document(text)));
        EXPECT_EQ(book.rules().size(), 1u) << text;
        // A constructor cannot use the ASSERT macros, so a failed load goes on past the checks.
        // The test for an empty map avoids reading begin() of it and leaves the pointer null.
        if (!book.rules().empty())
            rule = book.rules().begin()->second;
    }
};

std::string cond(int id, const std::string& severity, const std::string& more = "") {
    return "{\"condition_id\":" + std::to_string(id) + ",\"severity\":\"" + severity + "\"" + more + "}";
}

// Lists the conditions as the rule stores them, which is the order they are tried in.
std::vector<int32_t> condition_ids(const Rule& rule) {
    std::vector<int32_t> ids;
    for (const auto& c : rule.conditions())
        ids.push_back(c.id);
    return ids;
}

TEST(MonitorRule, ConditionsRunBySeverityThenIdAndTheFirstThatFiresDecides) {
    // Given in the order 3, 1, 2, 5, 4 so that neither document order nor ID order alone gives the
    // result. Critical comes first (1, 2), then warning (3), then notice (4, 5).
    OneRule mixed("request-slow-exec",
                  cond(3, "warning", ",\"threshold\":10") + "," + cond(1, "critical", ",\"threshold\":500") +
                      "," + cond(2, "critical", ",\"threshold\":100") + "," +
                      cond(5, "notice", ",\"threshold\":1") + "," + cond(4, "notice", ",\"threshold\":1"),
                  ",\"actions\":[{\"action_id\":1,\"action_type\":\"codetrace\",\"action_condition_id\":2}]");
    ASSERT_TRUE(mixed.rule);
    EXPECT_EQ(condition_ids(*mixed.rule), (std::vector<int32_t>{1, 2, 3, 4, 5}));

    struct Case {
        YTime::Timestamp duration;
        bool fired;
        bool trace;  // only condition 2 has the code-trace action
    };
    // Thresholds are milliseconds and reaching one is enough. At 99.999 ms conditions 1 (500) and
    // 2 (100) fail and 3 (10) fires. At 7 s condition 2 would hold as well, but 1 is tried first
    // and decides, so the trace tied to condition 2 is not wanted.
    const std::vector<Case> cases = {
        {{0, 999999}, false, false},     // 0.999999 ms: below every threshold
        {{0, 1000000}, true, false},     // exactly 1 ms: condition 4
        {{0, 99999000}, true, false},    // 99.999 ms: condition 3, not 2
        {{0, 100000000}, true, true},    // exactly 100 ms: condition 2
        {{7, 0}, true, false},           // condition 1 outranks 2
    };
    for (const auto& c : cases) {
        Journal journal;
        FakeRequest request(journal);
        request.time = c.duration;
        const EvalResult result = mixed.rule->eval_request(request);
        EXPECT_EQ(result.fired, c.fired) << c.duration.sec << "s " << c.duration.nsec << "ns";
        EXPECT_EQ(result.trace_wanted, c.trace) << c.duration.sec << "s " << c.duration.nsec << "ns";
    }
}

TEST(MonitorRule, CodeTraceActionsApplyByConditionId) {
    const std::string conditions = cond(5, "notice") + "," + cond(6, "warning");
    // The returned object is built directly in the caller's variable. That matters because its
    // members refer to one another, and a copy would refer to the members of the source.
    const auto with_action = [&](const std::string& condition_id) {
        return OneRule("custom", conditions,
                       ",\"actions\":[{\"action_id\":1,\"action_type\":\"codetrace\"" + condition_id + "}]");
    };
    OneRule any = with_action("");
    // Without a condition ID the action covers any ID asked for, even 99, which the rule does not
    // have. A negative ID, as in the next case, means the same.
    EXPECT_TRUE(any.rule->has_actions(5) && any.rule->has_actions(6) && any.rule->has_actions(99));
    OneRule negative = with_action(",\"action_condition_id\":-7");
    EXPECT_TRUE(negative.rule->has_actions(6));
    OneRule only_five = with_action(",\"action_condition_id\":5");
    EXPECT_TRUE(only_five.rule->has_actions(5));
    EXPECT_FALSE(only_five.rule->has_actions(6));
    // Asked by type, the answer ignores conditions: it says that a code trace is possible, not
    // that the fired condition wants one.
    EXPECT_TRUE(only_five.rule->has_actions(EventActionType::CODETRACE));
    // The custom rule fires with its first condition (6, warning), which action 5 does not cover.
    EXPECT_FALSE(only_five.rule->eval_custom_event("r").trace_wanted);

    OneRule url_only("custom", conditions,
                     ",\"actions\":[{\"action_id\":1,\"action_type\":\"url\",\"action_target\":\"u\"}]");
    // A url action is no code trace, and the lookup by condition ID does not count it either.
    EXPECT_FALSE(url_only.rule->has_actions(EventActionType::CODETRACE));
    EXPECT_FALSE(url_only.rule->has_actions(5));
}

TEST(MonitorRule, HighMemoryLimitsNeverOverflow) {
    const double max = std::numeric_limits<double>::max();
    // The threshold is in units of 1024 bytes: 1.5 * 1024 = 1536.
    EXPECT_EQ(HighMemoryUsageRule::memory_limit(1.5), 1536u);
    EXPECT_EQ(HighMemoryUsageRule::memory_limit(0), 0u);
    // Negative values are clamped to 0, because converting a negative double to an unsigned
    // integer is undefined in C++.
    EXPECT_EQ(HighMemoryUsageRule::memory_limit(-5), 0u);
    EXPECT_EQ(HighMemoryUsageRule::memory_limit(-max), 0u);
    // Close below the edge: 1.8e16 * 1024 is 18432000000000000000, still less than 2^64, which is
    // 18446744073709551616.
    EXPECT_EQ(HighMemoryUsageRule::memory_limit(1.8e16), 18432000000000000000u);
    EXPECT_EQ(HighMemoryUsageRule::memory_limit(18014398509481984.0), std::nullopt);  // 2^54 kB = 2^64 B
    EXPECT_EQ(HighMemoryUsageRule::memory_limit(max), std::nullopt);
    EXPECT_EQ(HighMemoryUsageRule::memory_limit(std::numeric_limits<double>::infinity()), std::nullopt);
    // NaN compares false with everything, so it slips past a check of the form "too large"; it
    // must end as no limit, like the oversized values.
    EXPECT_EQ(HighMemoryUsageRule::memory_limit(std::nan("")), std::nullopt);

    struct Case {
        std::string threshold;
        uint64_t peak;
        bool fired;
    };
    // A peak equal to the limit fires, one byte less does not. A negative threshold becomes limit
    // 0, so even a peak of 0 fires. For 1e300 there is no limit that fits, and then not even the
    // largest peak fires.
    const std::vector<Case> cases = {
        {"1.5", 1536, true}, {"1.5", 1535, false}, {"0", 0, true},
        {"-1e308", 0, true}, {"1e300", UINT64_MAX, false},
    };
    for (const auto& c : cases) {
        OneRule memory("request-high-mem-usage", cond(1, "notice", ",\"threshold\":" + c.threshold));
        Journal journal;
        FakeRequest request(journal);
        request.peak = c.peak;
        EXPECT_EQ(memory.rule->eval_request(request).fired, c.fired) << c.threshold << " / " << c.peak;
    }
}

TEST(MonitorRule, ErrorMasksCustomNamesAndFunctionPatterns) {
    struct MaskCase {
        std::string mask;
        int type;
        bool fired;
    };
    // Mask 10 is 8 + 2: type 2 shares a bit with it, type 4 does not. Type 16384 is the highest
    // bit within 32767, and mask 0 matches no type.
    for (const auto& c : std::vector<MaskCase>{
             {"0", 2, false}, {"32767", 1, true}, {"32767", 16384, true}, {"10", 2, true}, {"10", 4, false}}) {
        OneRule errors("php-error", cond(1, "warning", ",\"mask\":" + c.mask));
        EXPECT_EQ(errors.rule->eval_error(c.type, std::nullopt, 0, std::nullopt).fired, c.fired)
            << "mask " << c.mask << " type " << c.type;
    }

    OneRule named("custom", cond(1, "notice"));
    // Replaces the "r" given at loading; the evaluation must compare with the current name,
    // exactly, including case and trailing spaces.
    named.rule->set_name("Custom Event");
    EXPECT_TRUE(named.rule->eval_custom_event("Custom Event").fired);
    EXPECT_FALSE(named.rule->eval_custom_event("custom event").fired);
    EXPECT_FALSE(named.rule->eval_custom_event("Custom Event ").fired);

    OneRule slow("function-slow-exec", cond(1, "notice", ",\"threshold\":50"), ",\"regex_match\":\"str.*\"");
    EXPECT_EQ(slow.rule->get_watch_type(), WATCH_SLOW_EXEC);
    EXPECT_TRUE(slow.rule->function_match(FakeFunction("strlen")));
    EXPECT_FALSE(slow.rule->function_match(FakeFunction("my_strlen")));  // full match only
    EXPECT_FALSE(slow.rule->function_match(FakeFunction("Str")));        // case-sensitive
    // 50 ms are 50000000 ns: the exact threshold fires, one nanosecond less does not.
    EXPECT_TRUE(slow.rule->eval_function(FakeFunction("strlen", {0, 50000000})).fired);
    EXPECT_FALSE(slow.rule->eval_function(FakeFunction("strlen", {0, 49999999})).fired);

    // A missing pattern matches no function, rather than all of them.
    OneRule no_pattern("function-error", cond(1, "critical"));
    EXPECT_FALSE(no_pattern.rule->function_match(FakeFunction("strlen")));
    OneRule method("function-error", cond(1, "critical"), ",\"regex_match\":\"PDO::query\"");
    EXPECT_TRUE(method.rule->function_match(FakeFunction("PDO::query")));
    // The rule itself is not told the return value. Whether the call failed has to be settled by
    // the caller before an error rule is evaluated.
    EXPECT_TRUE(method.rule->eval_function(FakeFunction("PDO::query")).fired);
}

TEST(MonitorRule, RulesWithoutConditionsNeverFire) {
    Journal journal;
    FakeEnvironment environment(journal);
    RuleBook book(environment, std::make_unique<RecordingReporter>(journal));
    // Missing conditions do not make a rule invalid: all four load, and at() below would throw for
    // one that had not.
    ASSERT_TRUE(book.load_rules_from_json(YJson::Document(R"([
        {"rule_type": "custom", "rule_id": 1, "rule_name": "c"},
        {"rule_type": "php-error", "rule_id": 2, "rule_name": "e"},
        {"rule_type": "request-high-mem-usage", "rule_id": 3, "rule_name": "m"},
        {"rule_type": "function-error", "rule_id": 4, "rule_name": "f", "regex_match": ".*"}])")));
    FakeRequest request(journal);
    // Everything else about the rule fits, since the name "c" is its own, just as the pattern .*
    // of rule 4 takes any function. Only the missing condition keeps them from firing.
    EXPECT_FALSE(book.rules().at(1)->eval_custom_event("c").fired);
    EXPECT_FALSE(book.rules().at(2)->eval_error(2, std::nullopt, 0, std::nullopt).fired);
    EXPECT_FALSE(book.rules().at(3)->eval_request(request).fired);
    EXPECT_FALSE(book.rules().at(4)->eval_function(FakeFunction("x")).fired);
}

}  // namespace
}  // namespace monitor_test
