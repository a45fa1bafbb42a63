#pragma once
// A read/write lock shared by every process of the host that uses the same lock file, and by the
// threads of each of them.
//
// Between processes it is an fcntl record lock on a file that lives beside what it guards (in a
// directory only the server's user can write, so that no other user can create it first): the
// kernel releases it when its holder dies, and a forked child never inherits its parent's hold.
// fcntl locks belong to the process, so an in-process read/write lock orders the threads first,
// and the file lock is held while any thread of the process holds the lock shared. Every object
// of one path in a process shares that state (and the one descriptor whose closing would drop the
// process's locks). No wait is longer than the lock's bound: a holder that keeps the lock beyond
// it makes the attempt fail.
#include <memory>
#include <string>

#include "YReadWriteLock.h"

class YSharedReadWriteLock {
public:
    static constexpr int kDefaultWaitMs = 1000;

    // Opens (or creates, mode 0600) the lock file at an absolute path. A file that is a symbolic
    // link, not a regular file, owned by another user (root excepted) or writable by its group
    // or by others is refused: see valid() and error().
    explicit YSharedReadWriteLock(const std::string& path, int wait_ms = kDefaultWaitMs);
    ~YSharedReadWriteLock();
    YSharedReadWriteLock(const YSharedReadWriteLock&) = delete;
    YSharedReadWriteLock& operator=(const YSharedReadWriteLock&) = delete;

    bool valid() const { return state_ != nullptr; }
    // Why the lock could not be created; empty when it was.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

    // True when the lock was taken; they wait, at most the lock's bound, while another process or
    // thread holds it in the conflicting mode. Always false when the lock is not valid.
    bool lock_for_read();
    bool lock_for_write();
    void unlock();

    struct State;

private:
    std::string path_;
    std::string error_;
    int wait_ms_;
    std::shared_ptr<State> state_;
};
