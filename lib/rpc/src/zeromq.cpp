/*
 * Wraps libzmq contexts, messages and sockets in types that release what they hold. A context is
 * terminated by its owner, in the process that created it; copies and forked children just drop
 * the handle. Socket calls report failure as -1 and keep the errno of the failed call in error_.
 * Moving a context or socket empties the source, so that a handle is not closed twice.
 */
#include "pallix/zeromq.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <pthread.h>
#include <unistd.h>

namespace zeromq {

namespace {
// Shuts down and terminates a context; 0 or the error number of the last failed try.
int terminate_context(void* handle, bool retry_on_eintr) {
    // Shutdown makes blocking calls on the context's sockets fail with ETERM; the term call then
    // waits until those sockets are closed.
    zmq_ctx_shutdown(handle);
    for (;;) {
        if (zmq_ctx_term(handle) == 0)
            return 0;
        int error = errno;
        // After EINTR the context still exists, so the same call may be repeated.
        if (error != EINTR || !retry_on_eintr)
            return error;
    }
}
}  // namespace

ctx& ctx::operator=(const ctx& other) noexcept {
    if (this != &other) {
        terminate();
        // terminate() has cleared owned_, so this object borrows the handle and leaves its release
        // to the owner.
        handle_ = other.handle_;
        creator_ = other.creator_;
    }
    return *this;
}

ctx::ctx(ctx&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      owned_(std::exchange(other.owned_, false)),
      failed_(other.failed_),
      error_(other.error_),
      creator_(other.creator_) {}

ctx& ctx::operator=(ctx&& other) noexcept {
    if (this != &other) {
        terminate();
        handle_ = std::exchange(other.handle_, nullptr);
        owned_ = std::exchange(other.owned_, false);
        failed_ = other.failed_;
        error_ = other.error_;
        creator_ = other.creator_;
    }
    return *this;
}

ctx::~ctx() { terminate(); }

void ctx::create() {
    terminate();
    handle_ = zmq_ctx_new();
    owned_ = handle_ != nullptr;
    failed_ = handle_ == nullptr;
    error_ = failed_ ? errno : 0;
    creator_ = getpid();
}

bool ctx::inherited() const { return handle_ != nullptr && creator_ != getpid(); }

int ctx::terminate(bool retry_on_eintr) {
    int result = 0;
    // A forked child has the handle but not the I/O threads behind it, so terminating there could
    // wait for threads that do not exist.
    if (handle_ != nullptr && owned_ && !inherited())
        result = terminate_context(handle_, retry_on_eintr);
    handle_ = nullptr;
    owned_ = false;
    return result;
}

msg_t::msg_t(std::string_view bytes) {
    zmq_msg_init_size(&msg_, bytes.size());
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!bytes.empty())
        std::memcpy(zmq_msg_data(&msg_), bytes.data(), bytes.size());
}

msg_t::msg_t(msg_t&& other) noexcept {
    // The move needs an initialised target, and leaves the source as a valid empty message.
    zmq_msg_init(&msg_);
    zmq_msg_move(&msg_, &other.msg_);
}

msg_t& msg_t::operator=(msg_t&& other) noexcept {
    if (this != &other)
        zmq_msg_move(&msg_, &other.msg_);
    return *this;
}

socket::socket(const ctx& context, int type) {
    if (!context) {
        error_ = EFAULT;
        return;
    }
    // The context starts its I/O threads with its first socket. They block signals themselves,
    // but only once running: started with every signal blocked, they never take one meant for
    // the process in between (Apache's children end the process from their signal handler,
    // which would then run on an I/O thread and crash the child).
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    handle_ = zmq_socket(context.handle(), type);
    // Read before the signal mask is restored, so that no later call can change errno.
    if (handle_ == nullptr)
        error_ = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

socket::socket(socket&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      error_(other.error_),
      close_failed_(other.close_failed_) {}

socket& socket::operator=(socket&& other) noexcept {
    if (this != &other) {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = other.error_;
        close_failed_ = other.close_failed_;
    }
    return *this;
}

int socket::fail() {
    error_ = errno;
    return -1;
}

int socket::set(int option, int value) {
    return zmq_setsockopt(handle_, option, &value, sizeof value) == 0 ? 0 : fail();
}

int socket::set_int64(int option, int64_t value) {
    return zmq_setsockopt(handle_, option, &value, sizeof value) == 0 ? 0 : fail();
}

int socket::set(int option, std::string_view value) {
    return zmq_setsockopt(handle_, option, value.data(), value.size()) == 0 ? 0 : fail();
}

int socket::connect(const std::string& endpoint) {
    return zmq_connect(handle_, endpoint.c_str()) == 0 ? 0 : fail();
}

int socket::bind(const std::string& endpoint) {
    return zmq_bind(handle_, endpoint.c_str()) == 0 ? 0 : fail();
}

int socket::disconnect(const std::string& endpoint) {
    return zmq_disconnect(handle_, endpoint.c_str()) == 0 ? 0 : fail();
}

int socket::unbind(const std::string& endpoint) {
    return zmq_unbind(handle_, endpoint.c_str()) == 0 ? 0 : fail();
}

int socket::send(msg_t& frame, int flags) {
    // On success libzmq takes the content and leaves the frame empty; on failure the caller still
    // holds it.
    return zmq_msg_send(frame.get(), handle_, flags) >= 0 ? 0 : fail();
}

int socket::send(std::string_view bytes, int flags) {
    return zmq_send(handle_, bytes.data(), bytes.size(), flags) >= 0 ? 0 : fail();
}

int socket::recv(msg_t& frame, int flags) {
    return zmq_msg_recv(frame.get(), handle_, flags) >= 0 ? 0 : fail();
}

int socket::poll_in(long timeout_ms) {
    // With a socket given, libzmq ignores the descriptor field, here 0.
    zmq_pollitem_t item{handle_, 0, ZMQ_POLLIN, 0};
    int rc = zmq_poll(&item, 1, timeout_ms);
    if (rc < 0)
        return fail();
    // 1 means readable and 0 that the time ran out; a timeout of -1 waits without limit.
    return rc > 0 ? 1 : 0;
}

void socket::reset() {
    if (handle_ == nullptr)
        return;
    close_failed_ = zmq_close(handle_) != 0;
    if (close_failed_)
        error_ = errno;
    // Dropped even when the close failed, so the destructor or a second reset() does not try it
    // again.
    handle_ = nullptr;
}

}  // namespace zeromq
