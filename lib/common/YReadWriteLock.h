#pragma once
// An in-process read/write lock and scoped holders for it.
#include <pthread.h>

class YReadWriteLock {
public:
    YReadWriteLock();
    ~YReadWriteLock();
    YReadWriteLock(const YReadWriteLock&) = delete;
    YReadWriteLock& operator=(const YReadWriteLock&) = delete;

    // True when the lock was taken.
    bool lock_for_read();
    bool lock_for_write();
    void unlock();

private:
    pthread_rwlock_t lock_;
};

// Holds the lock from construction to destruction when it could be taken (see locked()).
template <bool Write>
class YLockHolder {
public:
    explicit YLockHolder(YReadWriteLock& lock)
        : lock_(lock), locked_(Write ? lock.lock_for_write() : lock.lock_for_read()) {}
    ~YLockHolder() {
        if (locked_)
            lock_.unlock();
    }
    YLockHolder(const YLockHolder&) = delete;
    YLockHolder& operator=(const YLockHolder&) = delete;

    bool locked() const { return locked_; }

private:
    YReadWriteLock& lock_;
    bool locked_;
};

using YReadLocker = YLockHolder<false>;
using YWriteLocker = YLockHolder<true>;
