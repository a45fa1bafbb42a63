/*
 * Tests a lock that excludes threads, separate lock objects and whole processes from one another
 * by means of a lock file. Forked children take the part of other processes: one kind keeps the
 * lock until it is killed, the other asks the kernel who holds it. Pipes carry the answers, or the
 * news that a child has the lock, to the test. The fixture names the lock file after the process
 * and the running test and unlinks it at the end.
 */
#include "YSharedReadWriteLock.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string unique_path(const char* what) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/.pallix-test-" +
           std::to_string(::getpid()) + "-" + what + ".lock";
}

// The pid of a process holding the lock file in a mode that conflicts with type, or 0; asked
// from a separate process, since fcntl never reports the asking process's own locks.
pid_t conflicting_holder(const std::string& path, short type) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock probe {};
        // F_GETLK takes no lock but rewrites probe: l_type becomes F_UNLCK when the request would
        // succeed, otherwise l_pid names the holder. Asking with F_RDLCK finds only writers, with
        // F_WRLCK readers too.
        probe.l_type = type;
        probe.l_whence = SEEK_SET;
        pid_t holder = -1;
        if (fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0)
            holder = probe.l_type == F_UNLCK ? 0 : probe.l_pid;
        (void)!::write(pipe_fds[1], &holder, sizeof(holder));
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Stays -1 when the child writes nothing, which keeps a failure apart from 0, a free lock.
    pid_t holder = -1;
    (void)!::read(pipe_fds[0], &holder, sizeof(holder));
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return holder;
}

struct Lock : testing::Test {
    void TearDown() override { ::unlink(name.c_str()); }
    std::string name = unique_path(testing::UnitTest::GetInstance()->current_test_info()->name());
};

// A child process that holds the lock for writing until it is killed.
pid_t hold_in_child(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Made after the fork, since fcntl locks belong to a process and are not inherited.
        YSharedReadWriteLock lock(path);
        if (!lock.lock_for_write())
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    const bool held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
    // The caller has to kill and reap the child, which otherwise stays in pause().
    return held ? child : -1;
}

}  // namespace

TEST_F(Lock, TheLastReaderOfTheProcessReleasesTheFileLock) {
    YSharedReadWriteLock lock(name);
    ASSERT_TRUE(lock.valid()) << lock.error();
    ASSERT_TRUE(lock.lock_for_read());
    std::thread([&] { ASSERT_TRUE(lock.lock_for_read()); }).join();
    // The kernel keeps the lock per process, not per thread, so the first unlock must not drop it
    // while another reader of the process remains.
    EXPECT_EQ(conflicting_holder(lock.path(), F_WRLCK), ::getpid());
    lock.unlock();
    EXPECT_EQ(conflicting_holder(lock.path(), F_WRLCK), ::getpid()) << "one reader still holds it";
    EXPECT_EQ(conflicting_holder(lock.path(), F_RDLCK), 0) << "other processes may read meanwhile";
    lock.unlock();
    EXPECT_EQ(conflicting_holder(lock.path(), F_WRLCK), 0);
}

TEST_F(Lock, ThreadsAndObjectsOfOneProcessExcludeEachOther) {
    YSharedReadWriteLock first(name);
    // Two objects on one file: fcntl sees no conflict inside a process, so the exclusion tested
    // here has to come from the process itself.
    YSharedReadWriteLock second(name);
    ASSERT_TRUE(first.valid() && second.valid());
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            YSharedReadWriteLock& lock = t % 2 ? first : second;
            for (int i = 0; i < 5000; ++i) {
                YWriteLocker guard(lock);
                ASSERT_TRUE(guard.locked());
                // Reading and writing apart lets a second thread in between lose an update, which
                // would leave the sum below 20000; the signal fence only stops the compiler from
                // merging the two.
                const long seen = counter;
                std::atomic_signal_fence(std::memory_order_seq_cst);
                counter = seen + 1;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 4 * 5000);
}

TEST_F(Lock, AHolderKilledWhileHoldingItReleasesIt) {
    const pid_t child = hold_in_child(name);
    ASSERT_GT(child, 0);
    YSharedReadWriteLock lock(name);
    EXPECT_EQ(conflicting_holder(lock.path(), F_RDLCK), child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The kernel drops a process's fcntl locks when it ends, and waitpid has made sure that it
    // has.
    ASSERT_TRUE(lock.lock_for_write());
    lock.unlock();
}

TEST_F(Lock, AHolderThatKeepsItMakesEveryWaitEndAtTheBound) {
    const pid_t child = hold_in_child(name);
    ASSERT_GT(child, 0);
    // 50 bounds each wait; the child does not let go, so without a bound both calls would hang.
    YSharedReadWriteLock lock(name, 50);
    EXPECT_FALSE(lock.lock_for_read());
    EXPECT_FALSE(lock.lock_for_write());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(lock.lock_for_write()) << "the next attempt takes it once the holder is gone";
    lock.unlock();
}

// A lock file planted in advance by someone else is never used: whoever holds it could stop
// every process of the host, or let two write at once.
TEST_F(Lock, AFileThatAnotherUserCouldHavePlantedIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        const char* error;
    };
    const auto file_with_mode = [](mode_t mode) {
        return [mode](const std::string& p) {
            ::close(::open(p.c_str(), O_CREAT | O_WRONLY, 0600));
            // chmod sets the exact mode, as the mode given to open is reduced by the umask.
            ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        };
    };
    std::vector<Case> cases = {
        {"symbolic link", [](const std::string& p) { ASSERT_EQ(::symlink("/tmp/target-of-a-link", p.c_str()), 0); },
         "Too many levels of symbolic links"},
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"group-writable", file_with_mode(0620), "writable by other users"},
        {"world-writable", file_with_mode(0606), "writable by other users"},
    };
    if (::geteuid() == 0)
        cases.push_back({"owned by another user",
                         [&](const std::string& p) {
                             file_with_mode(0600)(p);
                             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                         },
                         "owned by another user (uid 65534)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(name.c_str());
        c.plant(name);
        YSharedReadWriteLock lock(name);
        EXPECT_FALSE(lock.valid());
        EXPECT_NE(lock.error().find(c.error), std::string::npos) << lock.error();
        EXPECT_FALSE(lock.lock_for_read());
        EXPECT_FALSE(lock.lock_for_write());
    }
    // A relative path would name different files in processes with different working directories.
    EXPECT_FALSE(YSharedReadWriteLock("relative.lock").valid());
}
