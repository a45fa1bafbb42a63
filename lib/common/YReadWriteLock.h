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
    // The same, waiting at most timeout_ms milliseconds.
    bool lock_for_read(int timeout_ms);
    bool lock_for_write(int timeout_ms);
    void unlock();

private:
    pthread_rwlock_t lock_;
};

// Holds a lock (this one or YSharedReadWriteLock) from construction to destruction when it could
// be taken (see locked()).
template <bool Write, typename Lock>
class YLockHolder {
public:
    explicit YLockHolder(Lock& lock)
        : lock_(lock), locked_(Write ? lock.lock_for_write() : lock.lock_for_read()) {}
    ~YLockHolder() {
        if (locked_)
            lock_.unlock();
    }
    YLockHolder(const YLockHolder&) = delete;
    YLockHolder& operator=(const YLockHolder&) = delete;

    bool locked() const { return locked_; }

private:
    Lock& lock_;
    bool locked_;
};

template <typename Lock>
class YReadLocker : public YLockHolder<false, Lock> {
public:
    explicit YReadLocker(Lock& lock) : YLockHolder<false, Lock>(lock) {}
};

template <typename Lock>
class YWriteLocker : public YLockHolder<true, Lock> {
public:
    explicit YWriteLocker(Lock& lock) : YLockHolder<true, Lock>(lock) {}
};
