// A ZeroMQ context belongs to the process that created it: a forked child never terminates the
// inherited one (its I/O threads are not there, so that would wait forever) and makes its own.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pallix/zeromq.h"

namespace {

TEST(ContextTest, AForkedChildLeavesTheParentsContextAloneAndMakesItsOwn) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's allocator can be left locked in a child forked beside running threads.
    GTEST_SKIP() << "fork beside the context's threads is not sound under the address sanitizer";
#endif
    zeromq::ctx context;
    context.create();
    zeromq::socket socket(context, ZMQ_PUSH);  // starts the context's I/O threads
    ASSERT_TRUE(socket);
    ASSERT_FALSE(context.inherited());

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        bool ok = context.inherited() && context.terminate() == 0 && !context;
        zeromq::ctx own;
        own.create();
        ok = ok && own && !own.inherited();
        zeromq::socket mine(own, ZMQ_PUSH);
        ok = ok && mine;
        mine.reset();
        ok = ok && own.terminate() == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;

    socket.reset();
    EXPECT_EQ(context.terminate(), 0);
}

}  // namespace
