#pragma once
// Thin owning wrappers of the ZeroMQ context, socket and message frame.
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include <zmq.h>

namespace zeromq {

// A context handle. The wrapper that created the context owns it and terminates it when
// destroyed; copies are non-owning views of the same handle. A context belongs to the process
// that created it: in a forked child its threads do not exist and its descriptors are shared
// with the parent, so a child never terminates it and makes its own.
class ctx {
public:
    ctx() = default;
    ctx(const ctx& other) noexcept : handle_(other.handle_), creator_(other.creator_) {}
    ctx& operator=(const ctx& other) noexcept;
    ctx(ctx&& other) noexcept;
    ctx& operator=(ctx&& other) noexcept;
    ~ctx();

    // Creates a new owned context; when this wrapper already owns one, that one is shut
    // down and terminated first. On failure the wrapper holds no handle, failed() is true
    // and error() gives ZeroMQ's error number.
    void create();
    // Shuts down and terminates an owned context (repeating the termination while it fails
    // with EINTR when retry_on_eintr is set) and forgets the handle; a view, or a context
    // inherited from the parent process, is only forgotten. Returns 0, or the error number of
    // the last failed termination.
    int terminate(bool retry_on_eintr = true);
    // Whether the handle was created by another process (this one is a fork of it).
    bool inherited() const;

    void* handle() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    bool owned() const { return owned_; }
    bool failed() const { return failed_; }
    int error() const { return error_; }

private:
    void* handle_ = nullptr;
    bool owned_ = false;
    bool failed_ = false;
    int error_ = 0;
    pid_t creator_ = 0;
};

// One message frame; move-only, closed when destroyed.
class msg_t {
public:
    msg_t() noexcept { zmq_msg_init(&msg_); }
    explicit msg_t(std::string_view bytes);
    msg_t(msg_t&& other) noexcept;
    msg_t& operator=(msg_t&& other) noexcept;
    msg_t(const msg_t&) = delete;
    msg_t& operator=(const msg_t&) = delete;
    ~msg_t() { zmq_msg_close(&msg_); }

    const void* data() const { return zmq_msg_data(const_cast<zmq_msg_t*>(&msg_)); }
    size_t size() const { return zmq_msg_size(const_cast<zmq_msg_t*>(&msg_)); }
    std::string_view view() const { return {static_cast<const char*>(data()), size()}; }
    bool more() const { return zmq_msg_more(const_cast<zmq_msg_t*>(&msg_)) != 0; }
    zmq_msg_t* get() { return &msg_; }

private:
    zmq_msg_t msg_;
};

// An owned socket handle. Every operation returns 0 or -1; on -1 error() holds errno.
class socket {
public:
    socket() = default;
    socket(const ctx& context, int type);
    socket(socket&& other) noexcept;
    socket& operator=(socket&& other) noexcept;
    socket(const socket&) = delete;
    socket& operator=(const socket&) = delete;
    ~socket() { reset(); }

    explicit operator bool() const { return handle_ != nullptr; }
    void* handle() const { return handle_; }
    int error() const { return error_; }
    std::string error_text() const { return zmq_strerror(error_); }
    // Whether the last close failed (its error number is then in error()).
    bool close_failed() const { return close_failed_; }

    int set(int option, int value);
    int set(int option, std::string_view value);
    int set_int64(int option, int64_t value);
    int connect(const std::string& endpoint);
    int bind(const std::string& endpoint);
    int disconnect(const std::string& endpoint);
    int unbind(const std::string& endpoint);
    // Sends one frame; the frame is consumed on success.
    int send(msg_t& frame, int flags = 0);
    int send(std::string_view bytes, int flags = 0);
    int recv(msg_t& frame, int flags = 0);
    // Waits up to timeout_ms (-1: forever) for input; 1 when readable, 0 on time-out, -1 on error.
    int poll_in(long timeout_ms);
    // Closes the handle; afterwards the wrapper holds none.
    void reset();

private:
    int fail();
    void* handle_ = nullptr;
    int error_ = 0;
    bool close_failed_ = false;
};

}  // namespace zeromq
