#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "YUtils.h"

namespace {

using namespace std::chrono_literals;

bool contains(const std::vector<pid_t>& pids, pid_t pid) { return std::ranges::find(pids, pid) != pids.end(); }

// Children of the test, each ended and waited for at the end of the test.
class ChildrenTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // A copy of this program that ends after the given time.
    pid_t fork_ending_after(std::chrono::milliseconds life) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::usleep(static_cast<useconds_t>(life.count() * 1000));
            ::_exit(0);
        }
        started_.push_back(pid);
        return pid;
    }

    // A child that runs another program.
    pid_t spawn_other_program() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        started_.push_back(pid);
        return pid;
    }

    std::vector<pid_t> started_;
};

TEST_F(ChildrenTest, RunningChildrenAreTheCopiesOfThisProgramThatHaveNotEnded) {
    const pid_t running = fork_ending_after(30s);
    const pid_t ended = fork_ending_after(0ms);
    const pid_t other = spawn_other_program();
    // The ended child stays a zombie (it is not waited for); the other program has replaced the copy.
    ASSERT_TRUE(YUtils::wait_for_end({ended}, 5s).empty());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (contains(YUtils::running_children(), other) && std::chrono::steady_clock::now() < deadline)
        ::usleep(1000);

    const std::vector<pid_t> children = YUtils::running_children();
    EXPECT_TRUE(contains(children, running));
    EXPECT_FALSE(contains(children, ended));
    EXPECT_FALSE(contains(children, other));
}

TEST_F(ChildrenTest, WaitForEndReturnsOnceAllEndedOrWithThoseLeftAtTheBound) {
    const pid_t quick = fork_ending_after(20ms);
    const pid_t slow = fork_ending_after(30s);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(YUtils::wait_for_end({quick, slow}, 300ms), std::vector<pid_t>{slow});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    // Not the bound: the end.
    const pid_t next = fork_ending_after(20ms);
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(YUtils::wait_for_end({next}, 30s).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - again, 10s);
    EXPECT_TRUE(YUtils::wait_for_end({}, 30s).empty());
}

}  // namespace
