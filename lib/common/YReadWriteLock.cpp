#include "YReadWriteLock.h"

YReadWriteLock::YReadWriteLock() { pthread_rwlock_init(&lock_, nullptr); }

YReadWriteLock::~YReadWriteLock() { pthread_rwlock_destroy(&lock_); }

bool YReadWriteLock::lock_for_read() { return pthread_rwlock_rdlock(&lock_) == 0; }

bool YReadWriteLock::lock_for_write() { return pthread_rwlock_wrlock(&lock_) == 0; }

void YReadWriteLock::unlock() { pthread_rwlock_unlock(&lock_); }
