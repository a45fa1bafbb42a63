// The rule loader over a table of rule objects: each accepted, or rejected with its exact text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_fakes.h"
#include "support/log_capture.h"

namespace monitor_test {
namespace {

using unit_test::LogCapture;

// The members are pasted in as raw JSON after a comma, so the caller supplies the quotes and must
// pass at least one member; an empty string would leave a trailing comma, which is not valid JSON.
std::string rule(const std::string& type, const std::string& members) {
    return "{\"rule_type\":\"" + type + "\"," + members + "}";
}
// A custom-event rule with id 3 and name "r", then the members given.
std::string custom(const std::string& members) {
    // The comma is added only when members follow. Given "x":1, the result is
    // {"rule_type":"custom","rule_id":3,"rule_name":"r","x":1}.
    return rule("custom", "\"rule_id\":3,\"rule_name\":\"r\"" + (members.empty() ? "" : "," + members));
}
// Wraps the members as the single condition of an otherwise valid rule, so a rejection can only
// come from them.
std::string condition(const std::string& members) { return custom("\"conditions\":[{" + members + "}]"); }
// The rule carries a complete condition ahead of the action, so the condition checks pass and the
// action under test is what decides.
std::string action(const std::string& members) {
    return custom("\"conditions\":[{\"condition_id\":1,\"severity\":\"notice\"}],\"actions\":[{" +
                  members + "}]");
}

// Keeps the lines whose level compares at or below WARNING. Lines at higher levels may be logged
// without upsetting a case.
std::vector<std::string> warnings() {
    std::vector<std::string> result;
    for (const auto& line : LogCapture::instance().lines())
        if (line.level <= YLogger::WARNING)
            result.push_back(line.text);
    return result;
}

// One rule object and its expected outcome. The text is compared in full, so a change of wording
// in the loader must be repeated here.
struct LoaderCase {
    std::string object;
    std::string rejection;  // the one warning; empty when the rule loads
};

// Several cases hold more than one fault, which fixes the order of the checks: the ID first, then
// the parent ID and the app ID, then the name. With "rule_id":3 and "app_id":-2 but no name, the
// app ID is what gets reported.
TEST(RuleLoader, EveryKeyIsCheckedWithItsOwnRejection) {
    // The prefix once both ID and name are known. A fault found before the name is read shows ""
    // in its place, even if the object has a name further on, and a fault in the ID itself has no
    // identity to show.
    const std::string named = "Invalid rule \"r\" with ID 3: ";
    // Ends right after the key, so that each case appends just the pattern's value. It serves the
    // function-error cases too.
    const std::string slow = "\"rule_id\":3,\"rule_name\":\"r\",\"regex_match\":";
    // Numbers are tried at their limits. An ID of 0 loads, while 2147483648 is one more than a
    // signed 32-bit value holds; parent and app IDs accept -1 but not -2; a mask may reach
    // 4294967295. Severity, action type and content type ignore case, but the blank in "warning "
    // is not trimmed. An empty pattern is fine for a custom rule and refused for the function
    // types. For a url action the content type is checked before the target, as the case with the
    // value 7 and no target shows.
    const std::vector<LoaderCase> cases = {
        // identity
        {rule("custom", "\"rule_name\":\"r\""), "Invalid rule: Missing \"rule_id\" element"},
        {rule("custom", "\"rule_id\":\"7\",\"rule_name\":\"r\""),
         "Invalid rule: Invalid \"rule_id\" value; expected a number"},
        {rule("custom", "\"rule_id\":-1"), "Invalid rule: Invalid \"rule_id\" value -1"},
        {rule("custom", "\"rule_id\":2147483648"), "Invalid rule: Invalid \"rule_id\" value 2147483648"},
        {rule("custom", "\"rule_id\":1.5"), "Invalid rule: Invalid \"rule_id\" value 1.5"},
        {rule("custom", "\"rule_id\":3,\"rule_parent_id\":-2,\"rule_name\":\"r\""),
         "Invalid rule \"\" with ID 3: Invalid \"rule_parent_id\" value -2"},
        {rule("custom", "\"rule_id\":3,\"rule_parent_id\":null"),
         "Invalid rule \"\" with ID 3: Invalid \"rule_parent_id\" value; expected a number"},
        {rule("custom", "\"rule_id\":3,\"rule_parent_id\":-1,\"app_id\":-1,\"rule_name\":\"r\""), ""},
        {rule("custom", "\"rule_id\":3,\"app_id\":-2"), "Invalid rule \"\" with ID 3: Invalid \"app_id\" value -2"},
        {rule("custom", "\"rule_id\":3,\"app_id\":true"),
         "Invalid rule \"\" with ID 3: Invalid \"app_id\" value; expected a number"},
        {rule("custom", "\"rule_id\":3"), "Invalid rule \"\" with ID 3: Missing \"rule_name\" element"},
        {rule("custom", "\"rule_id\":3,\"rule_name\":5"),
         "Invalid rule \"\" with ID 3: Invalid \"rule_name\" element; expected a string"},
        {rule("custom", "\"rule_id\":0,\"rule_name\":\"\""), ""},
        {custom("\"rule_description\":[]"), named + "Invalid \"rule_description\" element; expected a string"},
        {custom("\"rule_description\":\"kept nowhere\",\"unknown\":{\"x\":1}"), ""},
        // patterns
        {custom("\"regex_match\":1"), named + "Invalid \"regex_match\" value; expected a string"},
        {custom("\"regex_match\":\"\""), ""},
        {rule("function-slow-exec", slow + "\"\""), "Empty \"regex_match\" value for the rule \"r\" with ID 3"},
        {rule("function-error", slow + "\"\""), "Empty \"regex_match\" value for the rule \"r\" with ID 3"},
        {rule("function-slow-exec", slow + "\"(\""),
         "Invalid regular expression for the rule \"r\" with ID 3: missing ): ("},
        {rule("function-error", slow + "\"(\""),
         "Invalid regular expression for the rule r with ID 3: missing ): ("},
        {rule("function-slow-exec", "\"rule_id\":3,\"rule_name\":\"r\""), ""},
        // conditions
        {custom("\"conditions\":{}"), named + "Invalid \"conditions\" element; expected an array"},
        {custom("\"conditions\":[]"), named + "Empty \"conditions\" array"},
        {custom("\"conditions\":[1]"), named + "Invalid element in the \"conditions\" array; expected an object"},
        {condition("\"severity\":\"notice\""), named + "Missing \"condition_id\" element"},
        {condition("\"condition_id\":\"1\""), named + "Invalid \"condition_id\" value; expected a number"},
        {condition("\"condition_id\":-1"), named + "Invalid \"condition_id\" value -1"},
        {condition("\"condition_id\":1"), named + "Missing \"severity\" element"},
        {condition("\"condition_id\":1,\"severity\":1"), named + "Invalid \"severity\" value; expected a string"},
        {condition("\"condition_id\":1,\"severity\":\"warning \""), named + "Invalid \"severity\" value warning "},
        {condition("\"condition_id\":1,\"severity\":\"CRITICAL\",\"threshold\":-2.5,\"mask\":4294967295"), ""},
        {condition("\"condition_id\":1,\"severity\":\"notice\",\"threshold\":\"5\""),
         named + "Invalid \"threshold\" value; expected a number"},
        {condition("\"condition_id\":1,\"severity\":\"notice\",\"mask\":\"8\""),
         named + "Invalid \"mask\" value; expected a number"},
        {condition("\"condition_id\":1,\"severity\":\"notice\",\"mask\":-1"), named + "Invalid \"mask\" value -1"},
        {condition("\"condition_id\":1,\"severity\":\"notice\",\"mask\":4294967296"),
         named + "Invalid \"mask\" value 4294967296"},
        {condition("\"condition_id\":1,\"severity\":\"notice\",\"mask\":2.5"), named + "Invalid \"mask\" value 2.5"},
        // actions
        {custom("\"actions\":[]"), ""},
        {custom("\"actions\":\"codetrace\""), named + "Invalid \"actions\" element; expected an array"},
        {custom("\"actions\":[[]]"), named + "Invalid element in the \"actions\" array; expected an object"},
        {action("\"action_type\":\"codetrace\""), named + "Missing \"action_id\" element"},
        {action("\"action_id\":-3"), named + "Invalid \"action_id\" value -3"},
        {action("\"action_id\":1"), named + "Missing \"action_type\" element"},
        {action("\"action_id\":1,\"action_type\":2"), named + "Invalid \"action_type\" value; expected a string"},
        {action("\"action_id\":1,\"action_type\":\"sms\""), named + "Invalid \"action_type\" value sms"},
        {action("\"action_id\":1,\"action_type\":\"CodeTrace\",\"action_condition_id\":-7"), ""},
        {action("\"action_id\":1,\"action_type\":\"codetrace\",\"action_condition_id\":\"1\""),
         named + "Invalid \"action_condition_id\" value; expected a number"},
        {action("\"action_id\":1,\"action_type\":\"codetrace\",\"action_condition_id\":4294967296"),
         named + "Invalid \"action_condition_id\" value 4294967296"},
        {action("\"action_id\":1,\"action_type\":\"email\""), named + "Missing \"action_target\" element"},
        {action("\"action_id\":1,\"action_type\":\"email\",\"action_target\":\"ops@example.org\","
                "\"action_content_type\":\"ignored for email\""),
         ""},
        {action("\"action_id\":1,\"action_type\":\"url\",\"action_target\":5"),
         named + "Invalid \"action_target\" value; expected a string"},
        {action("\"action_id\":1,\"action_type\":\"url\",\"action_content_type\":\"xml\",\"action_target\":\"u\""),
         named + "Invalid \"action_content_type\" value xml"},
        {action("\"action_id\":1,\"action_type\":\"url\",\"action_content_type\":7"),
         named + "Invalid \"action_content_type\" value; expected a string"},
        {action("\"action_id\":1,\"action_type\":\"URL\",\"action_content_type\":\"JSON\",\"action_target\":\"u\""), ""},
    };
    for (const auto& c : cases) {
        // Each case gets its own book, so a rule loaded by one case cannot count in the next. The
        // journal comes first because the environment and the reporter keep references to it.
        Journal journal;
        FakeEnvironment environment(journal);
        Monitor::RuleBook book(environment, std::make_unique<RecordingReporter>(journal));
        // The log capture is one instance shared by the whole test program, so lines left from the
        // case before have to go before this load.
        LogCapture::instance().clear();
        // Loading succeeds even when the rule is rejected: a bad rule is left out with a warning
        // and does not fail the document. The brackets are needed because rules come as an array.
        ASSERT_TRUE(book.load_rules_from_json(YJson::Document("[" + c.object + "]"))) << c.object;
        if (c.rejection.empty()) {
            EXPECT_EQ(book.rules().size(), 1u) << c.object;
            // An accepted rule must also be silent, so unknown keys and ignored members may not
            // raise a warning.
            EXPECT_EQ(warnings(), std::vector<std::string>{}) << c.object;
        } else {
            EXPECT_TRUE(book.rules().empty()) << c.object;
            // Comparing the whole list also proves that there is just one warning: checking a rule
            // ends at its first fault.
            EXPECT_EQ(warnings(), std::vector<std::string>{c.rejection}) << c.object;
        }
    }
}

// Covers what a loaded rule keeps, where the table above only tells accepted from rejected.
TEST(RuleLoader, KeepsIdentityAndOnlyCodeTraceActions) {
    Journal journal;
    FakeEnvironment environment(journal);
    Monitor::RuleBook book(environment, std::make_unique<RecordingReporter>(journal));
    // The type is written in mixed case to show that it is matched without regard to case. The
    // three actions are all valid, with the codetrace one in the middle, so picking the first or
    // the last would be noticed.
    ASSERT_TRUE(book.load_rules_from_json(YJson::Document(R"([{
        "rule_type": "Request-Slow-Exec", "rule_id": 9, "rule_parent_id": 4, "app_id": 12,
        "rule_name": "slow page",
        "conditions": [{"condition_id": 2, "severity": "warning", "threshold": 250}],
        "actions": [{"action_id": 1, "action_type": "url", "action_target": "http://hook"},
                    {"action_id": 2, "action_type": "codetrace", "action_condition_id": 2},
                    {"action_id": 3, "action_type": "email", "action_target": "ops"}]}])")));
    // Rules are keyed by their rule_id. This has to be an ASSERT, since at(9) below would throw if
    // the rule were not there.
    ASSERT_EQ(book.rules().count(9), 1u);
    const Monitor::Rule& loaded = *book.rules().at(9);
    EXPECT_EQ(loaded.type(), Monitor::EventType::REQUEST_SLOW_EXEC);
    EXPECT_EQ(loaded.parent_id(), 4);
    EXPECT_EQ(loaded.app_id(), 12);
    EXPECT_EQ(loaded.name(), "slow page");
    ASSERT_EQ(loaded.conditions().size(), 1u);
    // The threshold is written as the integer 250 and held as a double.
    EXPECT_DOUBLE_EQ(loaded.conditions()[0].threshold, 250.0);
    // The url and email actions are checked while loading but not kept, so of three actions one
    // remains. The ASSERT guards the index 0 used next.
    ASSERT_EQ(loaded.actions().size(), 1u);
    // ID 2 identifies the survivor as the codetrace action; the condition ID it names is kept
    // along with it.
    EXPECT_EQ(loaded.actions()[0].id, 2);
    EXPECT_EQ(loaded.actions()[0].condition_id, 2);
}

}  // namespace
}  // namespace monitor_test
