#include "YSharedReadWriteLock.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "YUtils.h"

struct YSharedReadWriteLock::State {
    explicit State(int descriptor) : fd(descriptor) {}
    ~State() { ::close(fd); }

    bool lock_file(short type) const {
        struct flock request {};
        request.l_type = type;
        request.l_whence = SEEK_SET;
        int result;
        do {
            result = ::fcntl(fd, F_SETLKW, &request);
        } while (result != 0 && errno == EINTR);
        return result == 0;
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

constexpr const char* kSharedDirectory = "/dev/shm";

std::mutex g_states_mutex;
std::map<std::string, std::weak_ptr<YSharedReadWriteLock::State>> g_states;

}  // namespace

YSharedReadWriteLock::YSharedReadWriteLock(const std::string& name) : path_(kSharedDirectory + name) {
    if (name.size() < 2 || name.front() != '/' || name.find('/', 1) != std::string::npos) {
        error_ = "invalid lock name '" + name + "'";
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
    else if (!S_ISREG(st.st_mode))
        error_ = path_ + ": not a regular file";
    else if (st.st_uid != ::geteuid() && st.st_uid != 0)
        error_ = path_ + ": owned by another user (uid " + std::to_string(st.st_uid) + ")";
    if (!error_.empty()) {
        ::close(fd);
        return;
    }
    state_ = std::make_shared<State>(fd);
    g_states[path_] = state_;
}

YSharedReadWriteLock::~YSharedReadWriteLock() = default;

bool YSharedReadWriteLock::lock_for_read() {
    if (!state_ || !state_->threads.lock_for_read())
        return false;
    std::lock_guard guard(state_->readers_mutex);
    if (state_->readers == 0 && !state_->lock_file(F_RDLCK)) {
        state_->threads.unlock();
        return false;
    }
    ++state_->readers;
    return true;
}

bool YSharedReadWriteLock::lock_for_write() {
    if (!state_ || !state_->threads.lock_for_write())
        return false;
    if (!state_->lock_file(F_WRLCK)) {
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
