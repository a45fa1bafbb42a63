// The pattern set: whole-text matches by index, invalid patterns refused, and sets as large as
// the daemon's configurations (tens of thousands of patterns) in one automaton.
#include "YPatternSet.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PatternSet, NamesTheMatchingPatternsInOrderAndMatchesWholeTextsOnly) {
    YPatternSet set("test patterns");
    for (const char* p : {"str.*", "strlen", "PDO::query", "[a-z]+_[0-9]"})
        ASSERT_TRUE(set.add(p, nullptr)) << p;
    set.compile();
    EXPECT_TRUE(set.combined());
    struct Case {
        const char* text;
        std::vector<int> matching;
    };
    const Case cases[] = {
        {"strlen", {0, 1}},
        {"my_strlen", {}},        // whole text only
        {"Strlen", {}},           // case-sensitive
        {"PDO::query", {2}},
        {"abc_1", {3}},
        {"", {}},
    };
    std::vector<int> found;
    for (const Case& c : cases) {
        set.matching(c.text, found);
        EXPECT_EQ(found, c.matching) << c.text;
        EXPECT_EQ(set.any(c.text), !c.matching.empty()) << c.text;
    }
}

TEST(PatternSet, AnInvalidPatternIsRefusedWithItsReasonAndTakesNoIndex) {
    YPatternSet set("test patterns");
    std::string error;
    EXPECT_FALSE(set.add("(unclosed", &error));
    EXPECT_NE(error.find("missing )"), std::string::npos) << error;
    ASSERT_TRUE(set.add("fopen", nullptr));
    set.compile();
    std::vector<int> found;
    set.matching("fopen", found);
    EXPECT_EQ(found, std::vector<int>{0});

    YPatternSet empty("test patterns");
    empty.compile();
    EXPECT_FALSE(empty.any("fopen"));
}

// RE2's default budget holds a few thousand such patterns: beyond, the set used to fall back to
// one pattern at a time, which made a request with a large configuration run for seconds.
TEST(PatternSet, FiftyThousandPatternsCompileIntoOneAutomaton) {
    YPatternSet set("test patterns");
    constexpr int kCount = 50000;
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(set.add("app_func_" + std::to_string(i) + "_[a-z]+", nullptr));
    set.compile();
    EXPECT_TRUE(set.combined()) << "budget " << set.memory_budget();
    std::vector<int> found;
    set.matching("app_func_31337_run", found);
    EXPECT_EQ(found, std::vector<int>{31337});
    EXPECT_FALSE(set.any("app_func_31337_"));
    EXPECT_FALSE(set.any("strlen"));
}

}  // namespace
