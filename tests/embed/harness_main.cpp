// main() of the engine-bound test binaries: one engine for the process, then the tests.
#include <gtest/gtest.h>

#include <string_view>

#include "harness.h"

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing |= std::string_view(argv[i]).starts_with("--gtest_list_tests");
    testing::InitGoogleTest(&argc, argv);
    if (listing)
        return RUN_ALL_TESTS();
    if (!pallix_embed::start_engine(argc, argv))
        return 1;
    const int result = RUN_ALL_TESTS();
    pallix_embed::stop_engine();
    return result;
}
