/*
 * Checks with a hand-counted string type that TextKeeper takes one reference per distinct string
 * and gives it back when destroyed.
 */
#include <string>

#include <gtest/gtest.h>

#include "codetrace/lib/code_trace_text_keeper.h"

namespace {

struct CountedString {
    std::string text;
    // Starts at the test's own reference, so a kept string shows 2.
    int refs = 1;
};

struct Traits {
    static const char* chars(CountedString* s) { return s->text.c_str(); }
    static void retain(CountedString* s) { ++s->refs; }
    static void release(CountedString* s) { --s->refs; }
};

TEST(TextKeeper, HoldsEachStringOnceUntilItGoes) {
    CountedString a{"eval()'d code"}, b{"/app/x.php"};
    {
        // The inner block ends the keeper's life before the final counts are read.
        CT::TextKeeper<CountedString, Traits> keeper;
        EXPECT_EQ(keeper.keep(&a), a.text.c_str());
        EXPECT_EQ(keeper.keep(&a), a.text.c_str());
        EXPECT_EQ(keeper.keep(&b), b.text.c_str());
        EXPECT_EQ(keeper.keep(nullptr), nullptr);
        EXPECT_EQ(keeper.size(), 2u);
        EXPECT_EQ(a.refs, 2) << "one reference however often recorded";
        EXPECT_EQ(b.refs, 2);
    }
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);
}

}  // namespace
