#include "YSharedReadWriteLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "YUtils.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pause between two tries of a file lock that another process holds: holders keep it for a
// read or a write of the file, so the pauses stay short.
constexpr auto kFirstPause = std::chrono::microseconds(50);
constexpr auto kLongestPause = std::chrono::milliseconds(2);

}  // namespace

struct YSharedReadWriteLock::State {
    explicit State(int descriptor) : fd(descriptor) {}
    ~State() { ::close(fd); }

    // fcntl offers no wait with a time-out: the lock is tried until the deadline.
    bool lock_file(short type, Clock::time_point deadline) const {
        struct flock request {};
        request.l_type = type;
        request.l_whence = SEEK_SET;
        auto pause = std::chrono::duration_cast<Clock::duration>(kFirstPause);
        for (;;) {
            if (::fcntl(fd, F_SETLK, &request) == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EACCES)
                return false;
            const auto now = Clock::now();
            if (now >= deadline) {
                errno = ETIMEDOUT;
                return false;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
            pause = std::min<Clock::duration>(pause * 2, kLongestPause);
        }
    }
    void unlock_file() const {
        struct flock request {};
        request.l_type = F_UNLCK;
        request.l_whence = SEEK_SET;
        ::fcntl(fd, F_SETLK, &request);
    }

    const int fd;
    YReadWriteLock threads;
    // Threads holding the lock shared; the first takes the file lock, the last releases it.
    std::mutex readers_mutex;
    unsigned readers = 0;
};

namespace {

std::mutex g_states_mutex;
std::map<std::string, std::weak_ptr<YSharedReadWriteLock::State>> g_states;

// Why a lock file may not be trusted; empty when it may.
std::string refusal(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return path + ": not a regular file";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return path + ": owned by another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + ": writable by other users";
    return {};
}

}  // namespace

YSharedReadWriteLock::YSharedReadWriteLock(const std::string& path, int wait_ms)
    : path_(path), wait_ms_(std::max(wait_ms, 0)) {
    if (path.empty() || path.front() != '/') {
        error_ = "invalid lock path '" + path + "'";
        return;
    }
    std::lock_guard guard(g_states_mutex);
    if ((state_ = g_states[path_].lock()))
        return;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        error_ = YUtils::strerror(errno, path_.c_str());
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        error_ = YUtils::strerror(errno, path_.c_str());
    else
        error_ = refusal(path_, st);
    if (!error_.empty()) {
        ::close(fd);
        return;
    }
    state_ = std::make_shared<State>(fd);
    g_states[path_] = state_;
}

YSharedReadWriteLock::~YSharedReadWriteLock() = default;

bool YSharedReadWriteLock::lock_for_read() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms_);
    if (!state_ || !state_->threads.lock_for_read(wait_ms_))
        return false;
    std::lock_guard guard(state_->readers_mutex);
    if (state_->readers == 0 && !state_->lock_file(F_RDLCK, deadline)) {
        state_->threads.unlock();
        return false;
    }
    ++state_->readers;
    return true;
}

bool YSharedReadWriteLock::lock_for_write() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms_);
    if (!state_ || !state_->threads.lock_for_write(wait_ms_))
        return false;
    if (!state_->lock_file(F_WRLCK, deadline)) {
        state_->threads.unlock();
        return false;
    }
    return true;
}

// A writer excludes every other thread, so no reader is counted while it holds the lock.
void YSharedReadWriteLock::unlock() {
    if (!state_)
        return;
    {
        std::lock_guard guard(state_->readers_mutex);
        if (state_->readers == 0 || --state_->readers == 0)
            state_->unlock_file();
    }
    state_->threads.unlock();
}
