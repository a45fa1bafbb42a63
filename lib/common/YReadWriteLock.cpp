/*
 * Wraps a pthread read/write lock, turning relative time-outs into the absolute deadlines that the
 * timed calls expect.
 */
#include "YReadWriteLock.h"

#include <ctime>

namespace {

timespec deadline_after(int timeout_ms) {
    timespec at{};
    // The timed pthread calls measure their deadline on CLOCK_REALTIME, so another clock would
    // give wrong waits.
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_sec += timeout_ms / 1000;
    at.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // Nanoseconds must stay below one second or the call fails with EINVAL: 10.7 s plus 1500 ms
    // gives 11 s and 1,200,000,000 ns, carried to 12.2 s.
    if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    return at;
}

}  // namespace

YReadWriteLock::YReadWriteLock() { pthread_rwlock_init(&lock_, nullptr); }

YReadWriteLock::~YReadWriteLock() { pthread_rwlock_destroy(&lock_); }

bool YReadWriteLock::lock_for_read() { return pthread_rwlock_rdlock(&lock_) == 0; }

bool YReadWriteLock::lock_for_write() { return pthread_rwlock_wrlock(&lock_) == 0; }

bool YReadWriteLock::lock_for_read(int timeout_ms) {
    const timespec at = deadline_after(timeout_ms);
    return pthread_rwlock_timedrdlock(&lock_, &at) == 0;
}

bool YReadWriteLock::lock_for_write(int timeout_ms) {
    const timespec at = deadline_after(timeout_ms);
    return pthread_rwlock_timedwrlock(&lock_, &at) == 0;
}

void YReadWriteLock::unlock() { pthread_rwlock_unlock(&lock_); }
