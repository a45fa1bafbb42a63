#include "YSharedReadWriteLock.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string unique_name(const char* what) {
    return "/.pallix-test-" + std::to_string(::getpid()) + "-" + what + ".lock";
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
        probe.l_type = type;
        probe.l_whence = SEEK_SET;
        pid_t holder = -1;
        if (fd >= 0 && ::fcntl(fd, F_GETLK, &probe) == 0)
            holder = probe.l_type == F_UNLCK ? 0 : probe.l_pid;
        (void)!::write(pipe_fds[1], &holder, sizeof(holder));
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    pid_t holder = -1;
    (void)!::read(pipe_fds[0], &holder, sizeof(holder));
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return holder;
}

struct Lock : testing::Test {
    void TearDown() override { ::unlink(("/dev/shm" + name).c_str()); }
    std::string name = unique_name(testing::UnitTest::GetInstance()->current_test_info()->name());
};

}  // namespace

TEST_F(Lock, TheLastReaderOfTheProcessReleasesTheFileLock) {
    YSharedReadWriteLock lock(name);
    ASSERT_TRUE(lock.valid()) << lock.error();
    ASSERT_TRUE(lock.lock_for_read());
    std::thread([&] { ASSERT_TRUE(lock.lock_for_read()); }).join();
    EXPECT_EQ(conflicting_holder(lock.path(), F_WRLCK), ::getpid());
    lock.unlock();
    EXPECT_EQ(conflicting_holder(lock.path(), F_WRLCK), ::getpid()) << "one reader still holds it";
    EXPECT_EQ(conflicting_holder(lock.path(), F_RDLCK), 0) << "other processes may read meanwhile";
    lock.unlock();
    EXPECT_EQ(conflicting_holder(lock.path(), F_WRLCK), 0);
}

TEST_F(Lock, ThreadsAndObjectsOfOneProcessExcludeEachOther) {
    YSharedReadWriteLock first(name);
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
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        YSharedReadWriteLock lock(name);
        if (!lock.lock_for_write())
            ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    YSharedReadWriteLock lock(name);
    EXPECT_EQ(conflicting_holder(lock.path(), F_RDLCK), child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(lock.lock_for_write());
    lock.unlock();
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(Lock, ALinkOrASpecialFileIsRefused) {
    const std::string path = "/dev/shm" + name;
    ASSERT_EQ(::symlink("/dev/shm/target-of-a-link", path.c_str()), 0);
    YSharedReadWriteLock linked(name);
    EXPECT_FALSE(linked.valid());
    EXPECT_FALSE(linked.lock_for_read());
    ::unlink(path.c_str());

    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    YSharedReadWriteLock fifo(name);
    EXPECT_FALSE(fifo.valid());
    EXPECT_NE(fifo.error().find("not a regular file"), std::string::npos) << fifo.error();

    YSharedReadWriteLock bad_name("/a/b");
    EXPECT_FALSE(bad_name.valid());
}
