/*
 * Checks that a read-write lock admits several readers, keeps a writer waiting until they leave,
 * and is released when a scoped locker goes out of scope.
 */
#include "YReadWriteLock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

TEST(YReadWriteLock, ReadersShareAndAWriterWaitsForThem) {
    YReadWriteLock lock;
    ASSERT_TRUE(lock.lock_for_read());

    std::atomic<bool> secondReader{false};
    std::thread([&] {
        YReadLocker other(lock);
        secondReader = other.locked();
    }).join();
    EXPECT_TRUE(secondReader);

    std::atomic<bool> written{false};
    std::thread writer([&] {
        YWriteLocker w(lock);
        written = w.locked();
    });
    // Gives the writer thread time to reach the lock, so that a lock wrongly granted beside a
    // reader would already have set written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written);  // still held for reading
    lock.unlock();
    writer.join();
    EXPECT_TRUE(written);
}

TEST(YReadWriteLock, LockersReleaseOnScopeExit) {
    YReadWriteLock lock;
    {
        YWriteLocker w(lock);
        ASSERT_TRUE(w.locked());
    }
    {
        YReadLocker r(lock);
        ASSERT_TRUE(r.locked());
    }
    // Both released: a writer gets the lock at once.
    ASSERT_TRUE(lock.lock_for_write());
    lock.unlock();
}
