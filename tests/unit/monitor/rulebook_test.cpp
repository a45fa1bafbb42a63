// The rule book: documents, reloads on a new configuration ID, selection per application,
// evaluation order, the sequence of a fired rule, and watch masks that follow the rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_fakes.h"
#include "support/log_capture.h"

namespace monitor_test {
namespace {

using namespace Monitor;
using unit_test::LogCapture;

// The text in more is pasted in raw after the conditions array, so it must start with a comma and
// hold whole JSON members, such as ,"app_id":5. Nothing is escaped: a regex or name containing a
// quote or backslash would need escaping by the caller. The one condition has neither threshold
// nor mask.
std::string rule(const std::string& type, int id, const std::string& name, const std::string& more = "") {
    return "{\"rule_type\":\"" + type + "\",\"rule_id\":" + std::to_string(id) + ",\"rule_name\":\"" + name +
           "\",\"conditions\":[{\"condition_id\":1,\"severity\":\"warning\"}]" + more + "}";
}
// A text longer than one character already holds an element after the bracket, so only then is a
// comma put in front. An empty list gives "[]". Elements are copied unchecked, which lets a test
// place a bare 7 among the rules.
std::string document(const std::vector<std::string>& rules) {
    std::string text = "[";
    for (const auto& r : rules)
        text += (text.size() > 1 ? "," : "") + r;
    return text + "]";
}
// Keeps the order of the vector, so a comparison with this result also checks the order of
// selection.
std::vector<int32_t> ids(const std::vector<std::shared_ptr<Rule>>& rules) {
    std::vector<int32_t> result;
    for (const auto& r : rules)
        result.push_back(r->id());
    return result;
}
// Takes the map keys, which come out ascending whatever the order in the document.
std::vector<int32_t> ids(const std::map<int32_t, std::shared_ptr<Rule>>& rules) {
    std::vector<int32_t> result;
    for (const auto& [id, r] : rules)
        result.push_back(id);
    return result;
}
// The action names no action_condition_id, so it applies to whichever condition fires. The leading
// comma makes it fit the last parameter of rule().
const std::string kCodeTrace = ",\"actions\":[{\"action_id\":1,\"action_type\":\"codetrace\"}]";

TEST(RuleBook, DocumentElementsAreCheckedOneByOne) {
    BookFixture f;
    // The capture is one shared instance; lines left by an earlier test would otherwise end up in
    // the exact comparison below.
    LogCapture::instance().clear();
    // The load succeeds although eight of the ten elements are refused: a bad element costs only
    // itself. The jq-exec-delay element is dropped too, but no warning is expected for it.
    ASSERT_TRUE(f.book.load_rules_from_json(YJson::Document(document({
        "7",
        "{\"rule_id\":1}",
        "{\"rule_type\":5}",
        "{\"rule_type\":\"fast-request\"}",
        "{\"rule_type\":\"jq-exec-delay\",\"rule_id\":2}",
        rule("custom", 10, "same"),
        rule("php-error", 11, "same"),   // same name, other kind
        rule("custom", 10, "other"),     // same id
        rule("custom", 10, "same"),      // both: the name is reported
        rule("Custom", 3, "three"),
    }))));
    // Rule 10 comes first in the document and 3 last, yet the map lists 3 first. Rule 3 also shows
    // that the type "Custom" is accepted despite its capital letter.
    EXPECT_EQ(ids(f.book.rules()), (std::vector<int32_t>{3, 10}));
    std::vector<std::string> warnings;
    for (const auto& line : LogCapture::instance().lines())
        if (line.level == YLogger::WARNING)
            warnings.push_back(line.text);
    // The whole list is compared, so both an additional warning and a changed order fail the test.
    // The ninth element repeats name and ID at once; it gets the name message because the name is
    // tested before the ID.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Invalid monitoring rule; expected a JSON object",
                            "Missing monitoring rule \"rule_type\" element",
                            "Invalid monitoring rule \"rule_type\" element; expected a string",
                            "Invalid monitoring rule type \"fast-request\"",
                            "Duplicate rule \"same\" with ID 11 ignored; \"same\" is already used for the rule with ID 10",
                            "Duplicate rule \"other\" with ID 10 ignored; ID 10 is already used for the rule \"same\"",
                            "Duplicate rule \"same\" with ID 10 ignored; \"same\" is already used for the rule with ID 10",
                        }));
}

TEST(RuleBook, AReloadHappensOnlyForANewConfigurationIdAndAFailedOneKeepsTheRules) {
    BookFixture f;
    LogCapture& log = LogCapture::instance();

    // Nothing pushed yet: the first load fails and is not retried for the same ID. A
    // configuration without rules is normal, and says so at debug level only.
    log.clear();
    // The failed attempt still marks the current configuration ID as tried. That is why activate()
    // below returns true, with no rules, instead of failing again.
    EXPECT_FALSE(f.book.load_rules());
    EXPECT_EQ(log.count(YLogger::DEBUG, "The monitor.rules conf value is missing or invalid"), 1u);
    EXPECT_EQ(log.count(YLogger::WARNING, "The monitor.rules conf value is missing or invalid"), 0u);
    EXPECT_TRUE(f.book.activate(f.request));

    f.environment.push(document({rule("custom", 1, "one"), rule("custom", 2, "two")}));
    // Ends the request activated above. The new document is picked up by the next activate(), not
    // in the middle of a request.
    f.book.reset();
    log.clear();
    EXPECT_TRUE(f.book.activate(f.request));
    EXPECT_EQ(log.count(YLogger::INFO, "Loaded monitoring rules with CONF ID 1"), 1u);
    EXPECT_EQ(ids(f.book.active_rules(EventType::CUSTOM)), (std::vector<int32_t>{1, 2}));
    // Dropping the selection does not unload the rules; the loop below relies on rules 1 and 2
    // still being loaded.
    f.book.reset();
    EXPECT_TRUE(f.book.active_rules(EventType::CUSTOM).empty());

    struct Case {
        std::string text;
        YLogger::Level level;
        std::string line;
    };
    // The first text is valid JSON with the wrong top-level type, the second is cut off and cannot
    // be parsed. They must give different messages.
    const std::vector<Case> bad = {
        {"{\"rules\": []}", YLogger::ERROR, "Invalid monitoring rules JSON document; expected a JSON array"},
        {"[{\"rule_type\":", YLogger::ERROR, "Invalid monitoring rules JSON document"},
    };
    // Both passes depend on the rules 1 and 2 loaded above, and a bad document must leave them in
    // place for the pass after it.
    for (const auto& c : bad) {
        f.environment.push(c.text);
        log.clear();
        // The request that meets the bad document runs without any rules, even though the last
        // good ones are still held.
        EXPECT_FALSE(f.book.activate(f.request)) << c.text;
        EXPECT_EQ(log.count(c.level, c.line), 1u) << c.text;
        EXPECT_TRUE(f.book.active_rules(EventType::CUSTOM).empty()) << c.text;
        f.book.reset();
        // The next request of the same configuration selects from the last good rules.
        log.clear();
        EXPECT_TRUE(f.book.activate(f.request)) << c.text;
        // Zero reload messages prove that the failed ID was remembered. Without that, each request
        // would parse the same bad document again.
        EXPECT_EQ(log.count(YLogger::DEBUG, "Configuration changed; re-loading monitoring rules"), 0u);
        EXPECT_EQ(ids(f.book.active_rules(EventType::CUSTOM)), (std::vector<int32_t>{1, 2})) << c.text;
        f.book.reset();
    }

    // A plain string value is no rule document.
    ++f.environment.id;
    // The string would parse as an empty rule array, but it is refused for being a string. This is
    // logged as a warning, whereas a configuration with nothing pushed gave only a debug line.
    f.environment.rules = YVariant("[]");
    log.clear();
    EXPECT_FALSE(f.book.activate(f.request));
    EXPECT_EQ(log.count(YLogger::WARNING, "The monitor.rules conf value is missing or invalid"), 1u);
    f.book.reset();

    // An empty array is a good document: no rules.
    EXPECT_TRUE(f.activate_with("[]"));
    EXPECT_TRUE(f.book.rules().empty());
}

TEST(RuleBook, AGoodReloadAsksTheExecutionHookToFilterAgain) {
    BookFixture f;
    f.environment.push(document({rule("custom", 1, "one")}));
    EXPECT_TRUE(f.book.activate(f.request));
    // Both filters are reset before the reporter is activated, because functions judged under the
    // old rules have to be judged again under the new ones.
    EXPECT_EQ(f.journal, (Journal{"reset internal filters", "reset user filters", "reporter activate"}));

    f.book.reset();
    f.journal.clear();
    // The configuration ID is unchanged, so nothing is loaded and the filters keep their answers;
    // only the reporter takes part in each activation.
    EXPECT_TRUE(f.book.activate(f.request));
    EXPECT_EQ(f.journal, (Journal{"reporter activate"}));

    // A filter that cannot be reset is no reason to refuse the rules: activation still succeeds,
    // and each of the two filters gets its own warning.
    f.environment.resets_work = false;
    LogCapture::instance().clear();
    EXPECT_TRUE(f.activate_with(document({rule("custom", 1, "one")})));
    EXPECT_EQ(LogCapture::instance().count(YLogger::WARNING, "Failed to reset PHP internal functions filter"), 1u);
    EXPECT_EQ(LogCapture::instance().count(YLogger::WARNING, "Failed to reset PHP user functions filter"), 1u);
}

TEST(RuleBook, RulesAreSelectedByApplication) {
    // Three settings are covered: no app_id, which applies to every application, app_id 5, and
    // app_id 0. Zero is an application like the others and does not mean "any".
    const std::string rules = document({
        rule("custom", 1, "any"),
        rule("custom", 2, "app five", ",\"app_id\":5"),
        rule("custom", 3, "app zero", ",\"app_id\":0"),
        rule("php-error", 4, "five errors", ",\"app_id\":5" + kCodeTrace),
    });
    struct Case {
        int32_t app;
        std::vector<int32_t> custom;
        bool codetrace;
    };
    // Application -1 gets rule 1 only, and 7, which no rule names, gets the same. For 5 the
    // code-trace flag is set by rule 4, a php-error rule, so the flag spans event types and not
    // just the custom rules compared here.
    for (const auto& c : std::vector<Case>{{-1, {1}, false}, {0, {1, 3}, false}, {5, {1, 2}, true}, {7, {1}, false}}) {
        BookFixture f;
        f.request.app = c.app;
        ASSERT_TRUE(f.activate_with(rules));
        EXPECT_EQ(ids(f.book.active_rules(EventType::CUSTOM)), c.custom) << "app " << c.app;
        EXPECT_EQ(f.book.codetrace_actions(), c.codetrace) << "app " << c.app;
        f.book.reset();
        // The flag belongs to the selection and must go with it, or a later request without trace
        // rules would still be treated as having one.
        EXPECT_FALSE(f.book.codetrace_actions());
    }
}

TEST(RuleBook, FiredRulesAskForATraceThenReportThenStoreTheEventInRuleIdOrder) {
    BookFixture f;
    // Rule 3 stands before rule 2 so that document order and ID order differ.
    ASSERT_TRUE(f.activate_with(document({
        rule("request-high-mem-usage", 1, "memory"),
        rule("request-slow-exec", 3, "slow b"),
        rule("request-slow-exec", 2, "slow a", kCodeTrace),
    })));
    f.book.eval_request(f.request);
    // ID order holds within one event type: slow a (2) precedes slow b (3), but the memory rule
    // comes last despite its ID 1, since slow-request rules are evaluated first. Only slow a has
    // the code-trace action, and its trace is requested before its own report.
    EXPECT_EQ(f.events(), (Journal{
                              "trace", "report slow-request slow a", "store slow a",
                              "report slow-request slow b", "store slow b",
                              "report high-memory memory", "store memory",
                          }));
}

TEST(RuleBook, ErrorsAndCustomEventsFireEveryMatchingRule) {
    BookFixture f;
    ASSERT_TRUE(f.activate_with(document({
        "{\"rule_type\":\"php-error\",\"rule_id\":1,\"rule_name\":\"warnings\","
        "\"conditions\":[{\"condition_id\":1,\"severity\":\"notice\",\"mask\":2}]}",
        "{\"rule_type\":\"php-error\",\"rule_id\":2,\"rule_name\":\"all\","
        "\"conditions\":[{\"condition_id\":1,\"severity\":\"notice\",\"mask\":32767}]}",
        rule("custom", 3, "Custom Event"),
    })));
    // Type 8 is tested bit by bit: 8 & 2 is 0, so "warnings" stays quiet, while 8 & 32767 is 8 and
    // "all" fires.
    f.book.eval_error(f.request, 8, "index.php", 3, "Undefined variable");
    // Type 2 is in both masks, so both rules fire, in ID order. A missing file name and message
    // must not stop the evaluation.
    f.book.eval_error(f.request, 2, std::nullopt, 0, std::nullopt);
    EXPECT_EQ(f.events(), (Journal{"report php-error all", "store all", "report php-error warnings",
                                   "store warnings", "report php-error all", "store all"}));

    f.journal.clear();
    EXPECT_TRUE(f.book.eval_custom_event(f.request, "Custom Event", "type", "text", -2, nullptr));
    // Cleared after the hit and before the three misses. The log is not cleared again in this
    // test, so the counts below add up from here.
    LogCapture::instance().clear();
    // The name is compared with its case, so "custom event" misses the rule "Custom Event".
    for (const char* name : {"custom event", "other", "custom event"})
        EXPECT_FALSE(f.book.eval_custom_event(f.request, name, std::nullopt, std::nullopt, -2, nullptr));
    EXPECT_EQ(f.events(), (Journal{"report custom Custom Event", "store Custom Event"}));
    // Events without a rule are one episode: the first is named, the rest are counted until the
    // rules are loaded again.
    LogCapture& log = LogCapture::instance();
    EXPECT_EQ(log.count(YLogger::WARNING, "No Monitoring Custom Event with the name \"custom event\""), 1u);
    EXPECT_EQ(log.count(YLogger::WARNING, "No Monitoring Custom Event with the name \"other\""), 0u);
    f.book.reset();
    EXPECT_TRUE(f.activate_with(document({rule("custom", 3, "Custom Event")})));
    // The summary is written at the reload and names the old configuration, ID 1, under which the
    // three misses happened, not the one just loaded.
    EXPECT_EQ(log.count(YLogger::WARNING, "3 Monitoring Custom Events found no rule under CONF ID 1"), 1u);
    // The reload started a new episode, so this miss is named again, although "other" was only
    // counted before.
    EXPECT_FALSE(f.book.eval_custom_event(f.request, "other", std::nullopt, std::nullopt, -2, nullptr));
    EXPECT_EQ(log.count(YLogger::WARNING, "No Monitoring Custom Event with the name \"other\""), 1u);
}

TEST(RuleBook, FunctionRulesFollowTheWatchMaskAndTheReturnValue) {
    BookFixture f;
    ASSERT_TRUE(f.activate_with(document({
        rule("function-slow-exec", 1, "slow str", ",\"regex_match\":\"str.*\""),
        rule("function-error", 2, "failing fopen", ",\"regex_match\":\"fopen\""),
        rule("function-error", 3, "failing any", ",\"regex_match\":\".*\""),
    })));
    const FakeFunction strlen_fn("strlen", {0, 1});
    const FakeFunction fopen_fn("fopen", {0, 1});
    // The mask joins the kinds of all matching rules: strlen matches rule 1 (slow) and rule 3
    // (error). Below, fopen matches rules 2 and 3, which are both error rules and give a single
    // bit.
    EXPECT_EQ(f.book.get_watch_types_mask(strlen_fn), WATCH_SLOW_EXEC | WATCH_FUNCTION_ERROR);
    EXPECT_EQ(f.book.get_watch_types_mask(fopen_fn), WATCH_FUNCTION_ERROR);

    struct Case {
        // Held by reference, so the functions must outlive the table; they are declared before it.
        const FakeFunction& fn;
        uint32_t mask;
        bool returned_false;
        Journal reports;
    };
    // The mask limits what is evaluated, even where a rule would match. In the second case strlen
    // returned false, but without the error bit "failing any" is not asked. A false return alone,
    // as in the last case with mask 0, reports nothing.
    const std::vector<Case> cases = {
        {strlen_fn, WATCH_SLOW_EXEC | WATCH_FUNCTION_ERROR, true,
         {"report slow-function slow str", "report function-error failing any"}},
        {strlen_fn, WATCH_SLOW_EXEC, true, {"report slow-function slow str"}},
        {fopen_fn, WATCH_FUNCTION_ERROR, false, {}},
        {fopen_fn, WATCH_FUNCTION_ERROR, true,
         {"report function-error failing fopen", "report function-error failing any"}},
        {fopen_fn, 0, true, {}},
    };
    for (const auto& c : cases) {
        f.journal.clear();
        f.book.eval_function(f.request, FakeCall(c.fn, c.returned_false), WatchInfo{c.mask, 0});
        Journal reports;
        // Drops the store lines that follow each report; rfind with position 0 tests for a prefix.
        for (const auto& line : f.events())
            if (line.rfind("report ", 0) == 0)
                reports.push_back(line);
        EXPECT_EQ(reports, c.reports) << c.fn.ident_text << " mask " << c.mask;
    }
}

// The execution hook's filter asks every loaded function rule at once, each pattern matched whole.
TEST(RuleBook, FunctionMatchTakesAnyFunctionRuleOfTheLoadedSet) {
    BookFixture f;
    // The first pattern is an alternation, and the whole-name rule must cover both of its
    // branches: mysqli_query2 may not slip through on the second. The custom rule has no pattern
    // and adds nothing.
    ASSERT_TRUE(f.activate_with(document({
        rule("function-slow-exec", 1, "db", ",\"regex_match\":\"PDO::.*|mysqli_query\""),
        rule("function-error", 2, "files", ",\"regex_match\":\"fopen\""),
        rule("custom", 3, "Custom Event"),
    })));
    const struct {
        const char* ident;
        bool matched;
    } cases[] = {
        {"PDO::query", true}, {"mysqli_query", true}, {"fopen", true},
        {"fopen_x", false}, {"xfopen", false}, {"mysqli_query2", false}, {"pdo::query", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.book.function_match(FakeFunction(c.ident)), c.matched) << c.ident;

    // A reload without function rules matches nothing any more.
    ASSERT_TRUE(f.activate_with(document({rule("custom", 3, "Custom Event")})));
    EXPECT_FALSE(f.book.function_match(FakeFunction("fopen")));
}

// A configuration of 20 000 function rules: one matcher answers for all of them, and masks and
// evaluations follow the request's selection of rules (here: every other rule is for app 7).
TEST(RuleBook, TwentyThousandFunctionRulesAreAnsweredByOneMatcher) {
    constexpr int kRules = 20000;
    std::vector<std::string> rules;
    // Odd IDs are slow rules, even IDs error rules, and multiples of 4 belong to app 7. The
    // pattern fn_12(_.*)? takes fn_12 and fn_12_x but not fn_120, so each name meets its own
    // numbered rule only.
    for (int id = 1; id <= kRules; ++id)
        rules.push_back(rule(id % 2 ? "function-slow-exec" : "function-error", id, "rule " + std::to_string(id),
                             ",\"regex_match\":\"fn_" + std::to_string(id) + "(_.*)?\"" +
                                 (id % 4 == 0 ? ",\"app_id\":7" : "")));
    // The catch-all has no app_id and the highest ID, so it applies to both applications and is
    // reported last.
    rules.push_back(rule("function-error", kRules + 1, "all of fn_12", ",\"regex_match\":\"fn_12.*\""));
    BookFixture f;
    LogCapture::instance().clear();
    ASSERT_TRUE(f.activate_with(document(rules)));
    // Checks that building the matcher for this many patterns logged no warning starting with "The
    // ".
    EXPECT_EQ(LogCapture::instance().count_prefix(YLogger::WARNING, "The "), 0u) << "no fallback";

    EXPECT_TRUE(f.book.function_match(FakeFunction("fn_19999")));
    // Rule 20001 exists, but its pattern is fn_12.*, so nothing matches this name.
    EXPECT_FALSE(f.book.function_match(FakeFunction("fn_20001")));
    EXPECT_EQ(f.book.get_watch_types_mask(FakeFunction("fn_3")), WATCH_SLOW_EXEC);
    EXPECT_EQ(f.book.get_watch_types_mask(FakeFunction("fn_8")), 0u) << "a rule of app 7 only";
    EXPECT_EQ(f.book.get_watch_types_mask(FakeFunction("fn_12")), WATCH_FUNCTION_ERROR)
        << "its own rule is app 7's; the catch-all applies";

    // Matches rule 12 through the optional tail and also the catch-all. Rule 12 is an app 7 rule
    // (12 % 4 is 0), so the first evaluation reports the catch-all alone.
    const FakeFunction fn("fn_12_x");
    f.journal.clear();
    f.book.eval_function(f.request, FakeCall(fn, true), WatchInfo{WATCH_FUNCTION_ERROR, 0});
    EXPECT_EQ(f.events(), (Journal{"report function-error all of fn_12", "store all of fn_12"}));

    f.book.reset();
    f.request.app = 7;
    // Plain activate() keeps the configuration, so only the selection changes: the loaded rules
    // are the same, and now rule 12 takes part.
    ASSERT_TRUE(f.book.activate(f.request));
    f.journal.clear();
    f.book.eval_function(f.request, FakeCall(fn, true), WatchInfo{WATCH_FUNCTION_ERROR, 0});
    EXPECT_EQ(f.events(), (Journal{"report function-error rule 12", "store rule 12", "report function-error all of fn_12",
                                   "store all of fn_12"}))
        << "in rule id order";
}

TEST(RuleBook, WatchMasksAreComputedAgainWhenTheSelectionChanges) {
    BookFixture f;
    const FakeFunction fn("strlen");
    // Outlives the requests below, as the stored mask of a function does; watch_mask() decides
    // whether that mask still holds.
    WatchInfo watch;
    ASSERT_TRUE(f.activate_with(document({rule("function-slow-exec", 1, "slow", ",\"regex_match\":\"strlen\"")})));
    EXPECT_EQ(f.book.watch_mask(watch, fn), WATCH_SLOW_EXEC);

    // The same rules in the next request: the mask stays as computed. Between requests no rule
    // is active.
    watch.mask = 99;
    f.book.reset();
    EXPECT_FALSE(f.book.watches_functions());
    EXPECT_EQ(f.book.get_watch_types_mask(fn), 0u);
    ASSERT_TRUE(f.book.activate(f.request));
    EXPECT_TRUE(f.book.times_functions());
    EXPECT_EQ(f.book.watch_mask(watch, fn), 99u);

    // A reload adds an error rule: the process-wide watch info follows it.
    ASSERT_TRUE(f.activate_with(document({
        rule("function-slow-exec", 1, "slow", ",\"regex_match\":\"strlen\""),
        rule("function-error", 2, "error", ",\"regex_match\":\"str.*\""),
    })));
    // The planted 99 is replaced, which shows that the reload made the stored mask stale. Both
    // rules match strlen, hence two bits.
    EXPECT_EQ(f.book.watch_mask(watch, fn), WATCH_SLOW_EXEC | WATCH_FUNCTION_ERROR);

    // Another application selects no rule of app 4.
    ASSERT_TRUE(f.activate_with(document({rule("function-error", 2, "error", ",\"regex_match\":\"str.*\",\"app_id\":4")})));
    EXPECT_EQ(f.book.watch_mask(watch, fn), 0u);
    // The execution hook's filter still takes the function: a request of app 4 watches it.
    EXPECT_TRUE(f.book.function_match(fn));
    f.book.reset();
    f.request.app = 4;
    ASSERT_TRUE(f.book.activate(f.request));
    // No reload took place between the two calls, only a change of application. Comparing
    // configuration IDs alone would therefore leave the mask at 0 here.
    EXPECT_EQ(f.book.watch_mask(watch, fn), WATCH_FUNCTION_ERROR);
}

}  // namespace
}  // namespace monitor_test
