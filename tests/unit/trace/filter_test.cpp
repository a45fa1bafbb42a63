/*
 * Covers the filter that decides which internal functions are traced, from a list of regular
 * expressions in the configuration. A fake source supplies the configuration ID and value and
 * counts resets. load_filters() reads the list whenever it is called, while activate() reads it
 * when the ID has changed, and each reload makes earlier cached verdicts invalid. Log messages are
 * checked as part of the behavior.
 */
#include <string>

#include <gtest/gtest.h>

#include "codetrace/lib/code_trace_filter.h"
#include "support/log_capture.h"

namespace {

using unit_test::LogCapture;

struct FakeSource : CT::FilterSource {
    uint32_t id = 1;
    YVariant value;
    bool reset_ok = true;
    int resets = 0;

    uint32_t config_id() const override { return id; }
    // Any other key gives an empty value, so a filter asking for the wrong one would behave as if
    // nothing were configured.
    YVariant config_value(std::string_view ns, std::string_view key) const override {
        return ns == "codetracing" && key == "functions" ? value : YVariant();
    }
    bool reset_internal_function_filters() override {
        ++resets;
        return reset_ok;
    }
};

class FilterTest : public ::testing::Test {
protected:
    // The capture is shared by all tests in the process, so earlier messages would spoil the
    // counts.
    void SetUp() override { LogCapture::instance().clear(); }
    size_t logged(YLogger::Level level, const std::string& text) { return LogCapture::instance().count(level, text); }
    size_t logged_prefix(YLogger::Level level, const std::string& text) {
        return LogCapture::instance().count_prefix(level, text);
    }
    FakeSource source;
    CT::Filter filter{source};
};

TEST_F(FilterTest, NothingConfiguredTracesNoInternalFunction) {
    // A missing list counts as a successful load that matches nothing, not as an error.
    EXPECT_TRUE(filter.load_filters());
    EXPECT_EQ(logged(YLogger::INFO, "The codetracing.functions conf value is missing or invalid"), 1u);
    EXPECT_FALSE(filter.function_match("strlen"));
    source.value = YVariant("[\"strlen\"]");  // a string, not JSON
    EXPECT_TRUE(filter.load_filters());
    EXPECT_EQ(filter.size(), 0u);
}

TEST_F(FilterTest, LoadsStringPatternsInOrderAndSkipsTheRest) {
    // The number and the object are not strings, and one pattern does not compile; two usable
    // patterns remain.
    source.value = YVariant::createJson(R"j([42, "str.*", "PDO::(query|exec)", "(unbalanced", {"a": 1}])j");
    EXPECT_TRUE(filter.load_filters());
    EXPECT_EQ(filter.size(), 2u);
    EXPECT_EQ(logged_prefix(YLogger::WARNING, "Invalid Code Trace function regular expression \"(unbalanced\": "),
              1u);
    EXPECT_EQ(logged(YLogger::INFO, "Loaded Code Tracing functions with CONF ID 1"), 1u);
    struct Case {
        std::string_view ident;
        bool match;
    };
    // A pattern must match the whole name, with case respected: "str.*" takes "str" but not
    // "mb_strlen", and "PDO::(query|exec)" does not take "PDO::queryAll". The last case has a zero
    // byte inside its eight characters, which must not end the name early.
    for (Case c : {Case{"strlen", true}, Case{"str", true}, Case{"Strlen", false}, Case{"mb_strlen", false},
                   Case{"PDO::query", true}, Case{"PDO::queryAll", false}, Case{"PDOStatement::exec", false},
                   Case{std::string_view("strlen\0x", 8), true}})
        EXPECT_EQ(filter.function_match(c.ident), c.match) << c.ident;

    // A new load replaces the old patterns, so an empty list matches nothing.
    source.value = YVariant::createJson("[]");
    EXPECT_TRUE(filter.load_filters());
    EXPECT_FALSE(filter.function_match("strlen"));
}

TEST_F(FilterTest, UnusableDocumentFailsOnceAndWaitsForTheNextId) {
    EXPECT_TRUE(filter.load_filters());
    source.id = 2;
    source.value = YVariant::createJson(R"({"functions": ["strlen"]})");
    // The new ID is remembered even though its document fails. That is why the next call succeeds
    // without a second error, and why no reset is made.
    EXPECT_FALSE(filter.activate());
    EXPECT_EQ(logged(YLogger::ERROR, "Invalid codetracing.functions JSON document"), 1u);
    EXPECT_EQ(source.resets, 0);
    EXPECT_TRUE(filter.activate()) << "same ID: no reload";
    EXPECT_EQ(logged(YLogger::ERROR, "Invalid codetracing.functions JSON document"), 1u);

    source.id = 3;
    source.value = YVariant::createJson(R"(["strlen"])");
    // A failed reset is a warning only; the new patterns are in force all the same.
    source.reset_ok = false;
    EXPECT_TRUE(filter.activate());
    EXPECT_EQ(logged(YLogger::DEBUG, "Configuration changed; re-loading Code Tracing functions"), 2u);
    EXPECT_EQ(logged(YLogger::WARNING, "Failed to reset PHP internal functions filter"), 1u);
    EXPECT_EQ(source.resets, 1);
    EXPECT_TRUE(filter.function_match("strlen"));
}

TEST_F(FilterTest, CachedVerdictsDoNotOutliveAReload) {
    source.value = YVariant::createJson(R"(["strlen"])");
    filter.load_filters();
    // Slots hold the verdict as an integer, and 0 is kept for "not decided yet", so a negative
    // verdict must differ from 0.
    uintptr_t yes = filter.verdict_slot(true), no = filter.verdict_slot(false);
    EXPECT_EQ(filter.cached_verdict(yes), true);
    EXPECT_EQ(filter.cached_verdict(no), false);
    EXPECT_EQ(filter.cached_verdict(0), std::nullopt) << "an empty slot";
    source.id = 2;
    filter.activate();
    // A stale slot reads as undecided, though the pattern list itself did not change, so the
    // caller has to match again.
    EXPECT_EQ(filter.cached_verdict(yes), std::nullopt);
    EXPECT_EQ(filter.cached_verdict(no), std::nullopt);
}

}  // namespace
