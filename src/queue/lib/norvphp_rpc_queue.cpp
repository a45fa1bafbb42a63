#include "queue/lib/norvphp_rpc_queue.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "YLogger.h"
#include "pallix/rpc/Registry.h"
#include "pallix/rpc/config/v1/config.rpc.h"
#include "pallix/rpc/php/v1/php.rpc.h"
#include "pallix/rpc/v1/daemon.pb.h"

namespace NorvPHP::rpc {

using pallix::rpc::Status;
using pallix::wire::v1::Envelope;
using pallix::wire::v1::RpcRequest;

namespace {

constexpr uint32_t REQUEST_START = pallix::rpc::php::v1::PhpService::RequestStart_method_id;
constexpr uint32_t REQUEST_END = pallix::rpc::php::v1::PhpService::RequestEnd_method_id;

std::unique_ptr<Queue> process_queue;

// A process forked from the one that made process_queue inherits the queue without its worker
// thread: the queue is not that process's, and is left alone there (never destroyed, never
// used). fork() runs this in the child, so that finding the queue costs no system call.
void forget_inherited_queue() {
    static_cast<void>(process_queue.release());
}

uint32_t method_id_of(const QueuedElement& element) {
    return element.envelope.rpc_request().method_id();
}

size_t frame_bytes(const QueuedElement& element) {
    size_t bytes = 0;
    for (const zeromq::msg_t& frame : element.frames)
        bytes += frame.size();
    return bytes;
}

bool not_earlier(const YTime::Timestamp& now, const YTime::Timestamp& point) {
    return now.sec > point.sec || (now.sec == point.sec && now.nsec >= point.nsec);
}

YTime::Timestamp monotonic_after(int64_t seconds) {
    return YTime::sum(YTime::monotonicClock(), {seconds, 0});
}

YTime::Timestamp monotonic_after_ms(int64_t ms) {
    return YTime::sum(YTime::monotonicClock(), {ms / 1000, static_cast<int32_t>(ms % 1000 * 1000000)});
}

}  // namespace

// ---- the process-wide holder

Queue* Queue::instance() {
    return process_queue.get();
}

Queue* Queue::ensure_instance(Settings settings) {
    static const int fork_handler = pthread_atfork(nullptr, nullptr, forget_inherited_queue);
    if (fork_handler != 0) {
        YLOG(YLogger::ERROR, "Failed to register the norv-rpc queue's fork handler: {}", std::strerror(fork_handler));
        return nullptr;
    }
    if (!process_queue)
        process_queue = std::make_unique<Queue>(std::move(settings));
    return process_queue.get();
}

void Queue::destroy_instance() {
    std::unique_ptr<Queue> queue = std::move(process_queue);
}

void Queue::process_ending() {
    if (Queue* queue = instance())
        queue->request_stop();
}

// ---- the request thread's side

Queue::Queue(Settings settings)
    : settings_(std::move(settings)) {
    initialised_ = init();
}

Queue::~Queue() {
    done();
}

bool Queue::init() {
    if (settings_.host_name.empty()) {
        YLOG(YLogger::ERROR, "Failed to get host name");
        return false;
    }
    if (settings_.identity.node_name.empty()) {
        YLOG(YLogger::ERROR, "Failed to get node name");
        return false;
    }
    YLOG(YLogger::DEBUG, "creating zeromq inproc PUSH socket");
    wake_up_sender_ = zeromq::socket(settings_.context, ZMQ_PUSH);
    if (!wake_up_sender_) {
        YLOG(YLogger::ERROR, "Failed to create the zeromq inproc PUSH socket: {}",
             wake_up_sender_.error_text());
        return false;
    }
    // A wake-up nobody took is worthless at teardown; it must not hold up the context's end.
    wake_up_sender_.set(ZMQ_LINGER, 0);
    YLOG(YLogger::DEBUG, "connecting zeromq inproc PUSH socket to {}", WAKE_UP_ENDPOINT);
    if (wake_up_sender_.connect(WAKE_UP_ENDPOINT) != 0) {
        YLOG(YLogger::ERROR, "Failed to connect the zeromq inproc PUSH socket to '{}': {}",
             WAKE_UP_ENDPOINT, wake_up_sender_.error_text());
        return false;
    }
    if (!start_worker())
        return false;
    YLOG(YLogger::INFO, "norv-rpc message queue initialized");
    return true;
}

// The worker runs with every asynchronous signal blocked, so that a signal meant for the process
// never interrupts its poll; the creating thread keeps its own mask.
bool Queue::start_worker() {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    bool started = true;
    try {
        worker_ = std::thread(&Queue::w_run, this);
    } catch (const std::system_error& e) {
        YLOG(YLogger::ERROR, "Failed to start the norv-rpc queue worker thread: {}", e.what());
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

void Queue::done() {
    initialised_ = false;
    stop_worker();
    if (wake_up_sender_) {
        wake_up_sender_.disconnect(WAKE_UP_ENDPOINT);
        wake_up_sender_.reset();
    }
    report_unsent();
    for (uint64_t at = tail_.load(std::memory_order_relaxed); at != produced_; ++at)
        take(at);
    tail_.store(produced_, std::memory_order_relaxed);
    YLOG(YLogger::INFO, "norv-rpc message queue finalized");
    // What is still queued is dropped with the members; the worker has released its client and
    // socket unless it ended early, in which case the members release them now.
    if (client_)
        client_->reset();
}

void Queue::request_stop() {
    if (stop_.exchange(true))
        return;
    stop_requested_at_ = std::chrono::steady_clock::now();
    // The worker may be waiting in its poll: woken now, it ends at once instead of at the poll's
    // time-out. Never blocking: a worker that ended early takes no wake-up.
    if (worker_.joinable())
        wake_up_sender_.send(std::string_view("s", 1), ZMQ_DONTWAIT);
}

void Queue::stop_worker() {
    request_stop();
    if (!worker_.joinable())
        return;
    if (!wait_for_worker_end()) {
        // A daemon that is away or slow holds the worker in a call; ending the context's
        // blocking operations frees it at once. The process is ending: nothing else of the
        // context is used after this.
        YLOG(YLogger::DEBUG, "norv-rpc queue worker still waits for the daemon at exit; interrupting it");
        zmq_ctx_shutdown(settings_.context.handle());
    }
    worker_.join();
}

bool Queue::something_queued() const {
    return head_.load(std::memory_order_relaxed) != tail_.load(std::memory_order_acquire) ||
           w_holding_.load(std::memory_order_acquire);
}

bool Queue::wait_for_worker_end() {
    const auto stopped = stop_requested_at_;
    std::unique_lock<std::mutex> lock(worker_end_mutex_);
    // Waiting is vain once the worker has ended, nothing is left to send, or the daemon refused
    // the connection.
    const auto vain = [this] {
        return worker_ended_ || !something_queued() || peer_.load() == pallix::transport::PeerState::REFUSED;
    };
    if (!worker_end_cv_.wait_until(lock, stopped + TEARDOWN_CONNECT_GRACE, vain) &&
        peer_.load() == pallix::transport::PeerState::UP)
        worker_end_cv_.wait_until(lock, stopped + TEARDOWN_BOUND, vain);
    // A worker with nothing left to do ends at once, unless a daemon call holds it.
    return worker_end_cv_.wait_for(lock, TEARDOWN_WORKER_END, [this] { return worker_ended_; });
}

void Queue::report_unsent() const {
    std::unordered_set<uint64_t> requests;
    std::unordered_set<uint64_t> units;
    size_t messages = 0;
    const auto note = [&](uint64_t token, uint64_t unit) {
        ++messages;
        requests.insert(token);
        if (unit != 0 && unit != refused_unit_)
            units.insert(unit);
    };
    for (uint64_t at = tail_.load(std::memory_order_acquire); at != head_.load(std::memory_order_acquire); ++at) {
        const Slot& slot = ring_[at & (RING_SIZE - 1)].slot;
        note(slot.token, slot.unit);
    }
    for (const auto& [token, bucket] : token_buckets_)
        for (const QueuedElement& element : bucket.pending)
            note(element.token, element.unit);
    for (const QueuedElement& element : ready_list_)
        note(element.token, element.unit);
    if (messages != 0)
        YLOG(YLogger::WARNING,
             "Dropping {} messages of {} PHP requests that did not reach the Pallix daemon before exit", messages,
             requests.size());
    // Whatever dropped them (the ring, a bound, a request dropped, a failed send, the exit), each
    // trace counts once. A trace sent whole that the daemon never confirmed may or may not have
    // reached it (the connection's pipe is discarded at close): it is said apart. One sent in
    // part has the rest of its elements among those dropped.
    const uint64_t dropped = traces_refused_ + units_dropped_ + units.size();
    const uint64_t unconfirmed =
        units_unconfirmed_ + std::count_if(sent_units_.begin(), sent_units_.end(),
                                           [](const SentUnit& sent) { return sent.left == 0; });
    if (unconfirmed != 0)
        YLOG(YLogger::WARNING, "{} of {} code traces of this process were dropped whole before they reached the "
             "Pallix daemon; {} more were sent but not confirmed by the Pallix daemon before exit", dropped,
             traces_offered_, unconfirmed);
    else if (dropped != 0)
        YLOG(YLogger::WARNING, "{} of {} code traces of this process were dropped whole before they reached the "
             "Pallix daemon", dropped, traces_offered_);
}

bool Queue::is_request_message(uint32_t method) {
    using pallix::rpc::php::v1::PhpService;
    return method == PhpService::RequestStart_method_id || method == PhpService::Notify_method_id ||
           method == PhpService::RequestEnd_method_id;
}

Status Queue::enqueue(Envelope&& envelope, pallix::transport::Frames&& frames) {
    if (!envelope.has_rpc_request() ||
        envelope.rpc_request().request_ref_case() != RpcRequest::kLocalRequestToken)
        return {Status::INTERNAL, "not a norv-rpc async call"};
    const uint64_t head = produced_;
    const uint32_t method = envelope.rpc_request().method_id();
    // Events and uploads leave the last slots to the request messages, and those the very last
    // to RequestEnd (a unit's room was checked at its start). The worker's tail is read only when
    // the tail seen last says the ring is full: its cache line then stays where the worker writes it.
    const uint64_t room = unit_left_ != 0 || method == REQUEST_END ? RING_SIZE
                          : is_request_message(method)          ? RING_SIZE - REQUEST_END_ROOM
                                                                : EVENT_RING_ROOM;
    if (head - cached_tail_ >= room) {
        cached_tail_ = tail_.load(std::memory_order_acquire);
        if (head - cached_tail_ >= room)
            return {Status::RESOURCE_EXHAUSTED, "norv-rpc queue full"};
    }
    Slot call{nullptr, std::move(frames), envelope.rpc_request().local_request_token(), 0, 0, 0};
    call.request = envelope.release_rpc_request();
    if (unit_left_ != 0) {
        call.unit = unit_id_;
        if (unit_left_-- == unit_size_) {
            call.unit_size = unit_size_;
            call.unit_bytes = unit_bytes_;
        }
    } else if (!call.frames.empty()) {
        // Frames alone: a unit of one.
        call.unit = head + 1;
        call.unit_size = 1;
        for (const zeromq::msg_t& frame : call.frames)
            call.unit_bytes += frame.size();
    }
    push(std::move(call));
    // The worker is woken only from a sleep at a request's end, or from any wait when the ring
    // fills; else it finds the call at its next pass, within its nap. A request's end reads the
    // worker's state without a fence, which would wait for every store above to reach the
    // worker's cache: the worker sees those stores when it re-reads the head after the short
    // first part of each sleep (see w_poll_inproc_sock). A filling ring pays the fence, which
    // pairs with the worker's: either it sees the new head or we see it waiting.
    const bool filling = head + 1 - cached_tail_ >= RING_SIZE / 2;
    if (method != REQUEST_END && !filling)
        return Status::success();
    if (filling)
        std::atomic_thread_fence(std::memory_order_seq_cst);
    const uint8_t state = worker_state_.load(std::memory_order_relaxed);
    if (state == WORKER_AWAKE)
        return Status::success();
    bool wanted = method == REQUEST_END && state == WORKER_SLEEPING;
    if (!wanted && filling) {
        cached_tail_ = tail_.load(std::memory_order_relaxed);
        wanted = head + 1 - cached_tail_ >= RING_SIZE / 2;
    }
    if (wanted && worker_state_.exchange(WORKER_AWAKE) != WORKER_AWAKE)
        return wake_worker();
    return Status::success();
}

void Queue::push(Slot&& call) {
    new (&ring_[produced_ & (RING_SIZE - 1)].slot) Slot(std::move(call));
    head_.store(++produced_, std::memory_order_release);
}

QueuedElement Queue::take(uint64_t tail) {
    Slot& slot = ring_[tail & (RING_SIZE - 1)].slot;
    QueuedElement element;
    element.envelope.set_allocated_rpc_request(slot.request);
    element.frames = std::move(slot.frames);
    element.token = slot.token;
    element.unit = slot.unit;
    element.unit_size = slot.unit_size;
    element.unit_bytes = slot.unit_bytes;
    slot.~Slot();
    return element;
}

bool Queue::ring_room_for_events(uint64_t count) {
    if (produced_ + count - cached_tail_ <= EVENT_RING_ROOM)
        return true;
    cached_tail_ = tail_.load(std::memory_order_acquire);
    return produced_ + count - cached_tail_ <= EVENT_RING_ROOM;
}

bool Queue::begin_unit(uint32_t count, size_t frame_bytes) {
    unit_left_ = 0;
    if (count == 0 || !ring_room_for_events(count))
        return false;
    unit_id_ = produced_ + 1;
    unit_left_ = unit_size_ = count;
    unit_bytes_ = frame_bytes;
    return true;
}

bool Queue::drained() const {
    return produced_ - tail_.load(std::memory_order_relaxed) <= RING_SIZE / 4;
}

Status Queue::wake_worker() {
    // Never blocks: a wake-up that finds the pipe full finds one already waiting.
    if (wake_up_sender_.send(std::string_view("w", 1), ZMQ_DONTWAIT) != 0 && wake_up_sender_.error() != EAGAIN)
        return {Status::INTERNAL, zmq_strerror(wake_up_sender_.error())};
    return Status::success();
}

// ---- the worker thread

void Queue::w_run() {
    if (w_init()) {
        YLOG(YLogger::DEBUG, "running norv-rpc queue worker thread");
        w_connect();
        if (w_serve())
            w_flush_at_stop();
        // Also after a failed poll: the usual cause is a context being terminated, which waits
        // for every socket of the context to close.
        w_done();
    }
    w_signal_end();
}

bool Queue::w_serve() {
    while (!stop_.load()) {
        if (w_poll_inproc_sock(POLL_TIMEOUT_MS) < 0)
            return false;
        // Drained after a time-out too: an element whose wake-up failed, or that was put in
        // while the previous drain was ending, is still taken within one poll period.
        w_drain_input_queue();
        w_expire_shutdown_elements();
        w_process_ready_items();
        w_publish_holding();
    }
    return true;
}

// The process is ending: its last RequestEnd entered the ring after the last drain. A daemon
// that just failed is not tried again; otherwise the request thread bounds how long this takes.
void Queue::w_flush_at_stop() {
    w_drain_input_queue();
    while (w_has_work() && !w_daemon_known_away() && w_process_ready_items())
        w_publish_holding();
    // What the connection took is known to have arrived only once the daemon answers a call sent
    // after it: the connection's pipe is discarded when it closes.
    while (!w_has_work() && w_uploads_unconfirmed() && !w_daemon_known_away()) {
        w_mark_events();
        if (!w_await_answers())
            break;
        w_publish_holding();
    }
    w_publish_holding();
}

// The teardown waits while the connection is up and stops waiting once it is refused.
void Queue::w_on_peer(pallix::transport::PeerState state) {
    {
        std::lock_guard<std::mutex> lock(worker_end_mutex_);
        peer_.store(state);
    }
    worker_end_cv_.notify_all();
}

void Queue::w_signal_end() {
    {
        std::lock_guard<std::mutex> lock(worker_end_mutex_);
        worker_ended_ = true;
    }
    worker_end_cv_.notify_all();
}

bool Queue::w_init() {
    YLOG(YLogger::DEBUG, "creating zeromq inproc PULL socket");
    wake_up_receiver_ = zeromq::socket(settings_.context, ZMQ_PULL);
    if (!wake_up_receiver_) {
        YLOG(YLogger::ERROR, "Failed to create the zeromq inproc PULL socket: {}",
             wake_up_receiver_.error_text());
        return false;
    }
    YLOG(YLogger::DEBUG, "binding zeromq inproc PULL socket to {}", WAKE_UP_ENDPOINT);
    if (wake_up_receiver_.bind(WAKE_UP_ENDPOINT) != 0) {
        YLOG(YLogger::ERROR, "Failed to bind the zeromq inproc PULL socket to '{}': {}",
             WAKE_UP_ENDPOINT, wake_up_receiver_.error_text());
        return false;
    }
    update_handler_ = settings_.make_update_handler ? settings_.make_update_handler() : nullptr;

    pallix::transport::ClientConfig config =
        client_config(settings_.context, settings_.daemon_uri, settings_.host_name);
    config.reply_timeout_ms = 1000;
    config.send_timeout_ms = 100;
    config.size_limit = settings_.size_limit;
    // The events in flight are bounded here, not by the connection: it holds them all, and the
    // request messages between them.
    config.send_high_water_mark = static_cast<int>(2 * EVENTS_IN_FLIGHT);
    config.on_connect = {[this](pallix::transport::Client& c) { return w_login_cb(c); }};
    config.on_ready = {[this](pallix::transport::Client& c) { return w_ready_cb(c); }};
    config.on_disconnect = {[this](pallix::transport::Client& c) { return w_disconnected_cb(c); }};
    config.update_handler = update_handler_.get();
    config.on_answer = [this](uint64_t call, Status status, std::string&& payload) {
        w_on_request_id(call, std::move(status), std::move(payload));
    };
    config.on_peer = [this](pallix::transport::PeerState state) { w_on_peer(state); };
    if (client_)
        client_->reset();
    client_ = std::make_unique<pallix::transport::Client>(std::move(config));

    connection_state_ = CONNECTING;
    YLOG(YLogger::DEBUG, "norv-rpc queue worker initialized");
    return true;
}

void Queue::w_connect() {
    const Status status = client_->connect();
    if (!status.ok())
        w_warn_connect_failure(status.message);
}

void Queue::w_done() {
    connection_state_ = NO_CLIENT;
    if (client_) {
        client_->reset();
        client_.reset();
    }
    update_handler_.reset();
    wake_up_receiver_.unbind(WAKE_UP_ENDPOINT);
    wake_up_receiver_.reset();
    YLOG(YLogger::DEBUG, "norv-rpc queue worker finalized");
}

int Queue::w_poll_inproc_sock(long timeout_ms) {
    int result;
    // Waiting only with nothing in the ring (see enqueue); the daemon's answers wake it too.
    const bool busy = !not_earlier(YTime::monotonicClock(), idle_at_);
    if (busy)
        timeout_ms = std::min(timeout_ms, BUSY_POLL_MS);
    // Written only when it changes: a busy worker leaves the producer's view of it untouched.
    const uint8_t waiting = busy ? WORKER_NAPPING : WORKER_SLEEPING;
    if (worker_state_.load(std::memory_order_relaxed) != waiting) {
        worker_state_.store(waiting);
        sleep_grace_done_ = false;
    }
    // A request's end that read the state before that store did not wake us, and its head may
    // not be visible yet (it takes no fence): a sleep starts with a short poll that runs out,
    // after which the head is read again, long after that store reached us.
    const bool grace = waiting == WORKER_SLEEPING && !sleep_grace_done_;
    if (grace)
        timeout_ms = std::min(timeout_ms, SLEEP_GRACE_MS);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (head_.load(std::memory_order_relaxed) != tail_.load(std::memory_order_relaxed))
        timeout_ms = 0;
    // The daemon's input and the connection's monitor wake it too.
    zmq_pollitem_t items[3] = {{wake_up_receiver_.handle(), 0, ZMQ_POLLIN, 0},
                               {client_ ? client_->socket_handle() : nullptr, 0, ZMQ_POLLIN, 0},
                               {client_ ? client_->monitor_handle() : nullptr, 0, ZMQ_POLLIN, 0}};
    const int count = items[1].socket == nullptr ? 1 : items[2].socket == nullptr ? 2 : 3;
    // No signal is delivered to this thread, but an interrupted poll is retried all the same:
    // ending here would leave the queue accepting envelopes that nobody takes.
    do {
        result = zmq_poll(items, count, timeout_ms);
    } while (result < 0 && zmq_errno() == EINTR);
    // Awake after a sleep, so that no request end wakes it for nothing, unless the sleep ran
    // out: the next one goes on from it and needs no short start. A nap stays marked (a wake-up
    // for a half-full ring while it works only makes its next poll return at once).
    const bool slept_out = result == 0 && timeout_ms != 0;
    if (grace && slept_out)
        sleep_grace_done_ = true;
    if (!busy && !slept_out)
        worker_state_.store(WORKER_AWAKE);
    if (count >= 2 && ((items[1].revents | items[2].revents) & ZMQ_POLLIN) != 0)
        client_->handle_input(MAX_TOKEN_BUCKETS);
    if (result > 0 && (items[0].revents & ZMQ_POLLIN) == 0)
        result = 0;  // only the daemon's input: no wake-up to take
    if (result < 0) {
        YLOG(YLogger::ERROR, "Failed to poll zeromq inproc socket: {}", zmq_strerror(zmq_errno()));
    } else if (result > 0) {
        // Every wake-up that arrived is taken: the next drain serves them all, and a backlog
        // must never fill the socket until the producer's send blocks the request thread.
        zeromq::msg_t wake_up;
        while (wake_up_receiver_.recv(wake_up, ZMQ_DONTWAIT) >= 0) {
        }
    }
    return result;
}

bool Queue::w_drain_input_queue() {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail != head_.load(std::memory_order_acquire))
        idle_at_ = monotonic_after_ms(IDLE_AFTER_MS);
    while (tail != head_.load(std::memory_order_acquire)) {
        w_holding_.store(true, std::memory_order_relaxed);
        QueuedElement element = take(tail);
        tail_.store(++tail, std::memory_order_release);
        w_handle_element(std::move(element));
    }
    return true;
}

void Queue::w_handle_element(QueuedElement&& element) {
    const uint32_t method = method_id_of(element);
    const uint64_t token = element.token;
    if (element.unit != 0 && element.unit == refused_unit_)
        return;
    if (token == refused_token_) {
        refused_requests_.occurred();
        w_lose_unit(element.unit);
        if (method == REQUEST_END)
            refused_token_ = 0;
        return;
    }
    auto found = token_buckets_.find(token);
    if (found != token_buckets_.end() && method == REQUEST_START) {
        YLOG(YLogger::WARNING,
             "Received RINIT with an existing local request token {}; dropping previous pending "
             "requests",
             token);
        w_clear_pending_items(token);
        found = token_buckets_.end();
    } else if (found == token_buckets_.end() && method != REQUEST_START) {
        // Once per episode: a request whose RequestStart the ring refused sends all its messages.
        if (orphaned_messages_.occurred())
            YLOG(YLogger::WARNING,
                 "Received non-RINIT call {} with no existing local request token {}; dropping the "
                 "request",
                 method, token);
        w_lose_unit(element.unit);
        return;
    } else if (orphaned_messages_.settled(EPISODE_QUIET)) {
        YLOG(YLogger::WARNING, "{} messages of PHP requests without RINIT were dropped", orphaned_messages_.end());
    }
    if (method == REQUEST_START) {
        w_close_open_request();
        if (w_refuse_request(token))
            return;
        found = token_buckets_.try_emplace(token).first;
        open_token_ = token;
    }
    TokenBucket& bucket = found->second;
    if (method == REQUEST_END) {
        bucket.closed = true;
        if (open_token_ == token)
            open_token_ = 0;
    }
    if (bucket.dropped) {
        YLOG(YLogger::DEBUG, "Dropping a message of the PHP request with local request token {}: its RINIT "
             "failed or its daemon session ended", token);
        w_lose_unit(element.unit);
        if (method == REQUEST_END)
            w_clear_pending_items(token);
        return;
    }
    if (element.unit_size != 0 && !w_admit_unit(element)) {
        w_lose_unit(element.unit);
        return;
    }
    std::deque<QueuedElement>& list = bucket.request_id ? ready_list_ : bucket.pending;
    const size_t bound = bucket.request_id ? MAX_READY_MESSAGES : MAX_PENDING_PER_REQUEST;
    if (element.unit == 0 && !w_admit_by_count(method, list.size(), bound))
        return;
    if (bucket.request_id) {
        w_rewrite_request_ref(element.envelope, *bucket.request_id);
        ready_list_.push_back(std::move(element));
        if (bucket.closed)
            token_buckets_.erase(found);  // its RequestEnd is on its way
        return;
    }
    bucket.pending.push_back(std::move(element));
    if (method == REQUEST_END)
        w_start_deadline(token, bucket);
    if (awaiting_set_.insert(token).second) {
        awaiting_list_.push_back(token);
        w_publish_events_refused();
    }
}

bool Queue::w_admit_by_count(uint32_t method, size_t waiting, size_t bound) {
    if (method == REQUEST_START || method == REQUEST_END)
        return true;
    if (is_request_message(method))
        bound *= 2;
    if (waiting >= bound) {
        if (dropped_events_.occurred())
            YLOG(YLogger::WARNING, "Too many messages waiting for the Pallix daemon ({}); dropping further events",
                 waiting);
        return false;
    }
    if (waiting < bound / 2 && dropped_events_.settled(EPISODE_QUIET) && ready_list_.size() < MAX_READY_MESSAGES / 2)
        YLOG(YLogger::WARNING, "Events reach the Pallix daemon again; {} were dropped", dropped_events_.end());
    return true;
}

bool Queue::w_refuse_request(uint64_t token) {
    const size_t waiting = token_buckets_.size();
    if (waiting < MAX_TOKEN_BUCKETS && !(refused_requests_.active() && waiting > MAX_TOKEN_BUCKETS * 3 / 4)) {
        if (refused_requests_.settled(EPISODE_QUIET))
            YLOG(YLogger::WARNING, "PHP requests waiting for the Pallix daemon are below their bound again; {} "
                 "messages of new requests were dropped", refused_requests_.end());
        return false;
    }
    if (refused_requests_.occurred())
        YLOG(YLogger::WARNING,
             "Too many PHP requests waiting for the Pallix daemon ({}); dropping new requests", waiting);
    refused_token_ = token;
    return true;
}

void Queue::w_close_open_request() {
    const uint64_t token = std::exchange(open_token_, 0);
    auto found = token_buckets_.find(token);
    if (found == token_buckets_.end())
        return;
    // Its RequestEnd never came; what it sent goes on, and it expires like an ended request.
    TokenBucket& bucket = found->second;
    bucket.closed = true;
    if (bucket.request_id)
        token_buckets_.erase(found);
    else
        w_start_deadline(token, bucket);
}

void Queue::w_start_deadline(uint64_t token, TokenBucket& bucket) {
    bucket.request_end_deadline = monotonic_after(REQUEST_END_DEADLINE_SECONDS);
    deadlines_.push_back({bucket.request_end_deadline, token});
    if (deadlines_.size() <= 2 * MAX_TOKEN_BUCKETS)
        return;
    // Most are of requests that got their IDs since: at most one per waiting request stays.
    std::erase_if(deadlines_, [this](const Deadline& d) { return !w_deadline_current(d); });
}

bool Queue::w_deadline_current(const Deadline& deadline) const {
    auto found = token_buckets_.find(deadline.token);
    return found != token_buckets_.end() && found->second.request_end_deadline == deadline.at;
}

void Queue::w_expire_shutdown_elements() {
    const YTime::Timestamp now = YTime::monotonicClock();
    while (!deadlines_.empty() && not_earlier(now, deadlines_.front().at)) {
        const Deadline deadline = deadlines_.front();
        deadlines_.pop_front();
        if (!w_deadline_current(deadline))
            continue;  // the request got its ID, or its token started again
        const uint64_t token = deadline.token;
        if (expired_requests_.occurred())
            YLOG(YLogger::WARNING, "RSHUTDOWN deadline reached; dropping PHP request with token {}",
                 token);
        w_clear_pending_items(token);
    }
}

bool Queue::w_process_ready_items() {
    // While events are refused none come to be sent: a marker that was lost is asked again here,
    // and one for the uploads sent since the last answer.
    if (w_events_window_full() || w_uploads_unconfirmed())
        w_mark_events();
    if (!w_has_work()) {
        w_maybe_ping();
        return true;
    }
    next_ping_time_ = monotonic_after(1);
    w_request_ids();
    // At teardown the pass waits for the daemon's answers; when none can come, the flush ends.
    if (stop_.load() && ready_list_.empty() && !w_await_answers())
        return false;
    while (!ready_list_.empty()) {
        QueuedElement element = std::move(ready_list_.front());
        ready_list_.pop_front();
        if (!w_send_notification(std::move(element)))
            return false;
    }
    return true;
}

void Queue::w_request_ids() {
    const YTime::Timestamp now = YTime::monotonicClock();
    if (!not_earlier(now, id_retry_at_))
        return;
    // Chosen first: an answer handled while a call is sent changes the awaiting list.
    std::vector<uint64_t> to_ask;
    for (uint64_t token : awaiting_list_) {
        TokenBucket& bucket = token_buckets_[token];
        if (bucket.id_call != 0) {
            if (!not_earlier(now, YTime::sum(bucket.id_asked_at, {ID_ANSWER_TIMEOUT_SECONDS, 0})))
                continue;
            id_calls_.erase(bucket.id_call);  // lost: asked again
            bucket.id_call = 0;
        }
        to_ask.push_back(token);
    }
    for (uint64_t token : to_ask) {
        auto bucket = token_buckets_.find(token);
        if (bucket == token_buckets_.end() || bucket->second.id_call != 0 || bucket->second.request_id)
            continue;
        if (!w_get_request_id(token))
            return;
    }
}

// Starts the token's GetRequestId call; its answer comes to w_on_request_id.
bool Queue::w_get_request_id(uint64_t token) {
    YLOG(YLogger::DEBUG, "requesting request ID for local request token {}", token);
    const uint32_t method = pallix::rpc::php::v1::PhpServiceIds::get().GetRequestId;
    uint64_t call = 0;
    Status status = !client_        ? pallix::transport::stub::client_missing()
                    : method == 0   ? pallix::transport::stub::method_missing()
                                    : client_->start_call(method, pallix::rpc::php::v1::GetRequestIdRequest(), call);
    if (!status.ok()) {
        // A connection that is merely full is no failure of the daemon: asked again next pass.
        if (status.code != Status::RESOURCE_EXHAUSTED)
            w_id_failure(status.message);
        return false;
    }
    TokenBucket& bucket = token_buckets_[token];
    bucket.id_call = call;
    bucket.id_asked_at = YTime::monotonicClock();
    id_calls_[call] = {token, events_sent_, uploads_sent_};
    return true;
}

void Queue::w_mark_events() {
    const YTime::Timestamp now = YTime::monotonicClock();
    if (marker_call_ != 0) {
        if (!not_earlier(now, YTime::sum(marker_asked_at_, {ID_ANSWER_TIMEOUT_SECONDS, 0})))
            return;
        id_calls_.erase(std::exchange(marker_call_, 0));  // lost: asked again
    }
    if ((events_sent_ - events_taken_ < w_events_window() / 2 && !w_uploads_unconfirmed()) || !client_)
        return;
    uint64_t call = 0;
    if (!client_->start_call(pallix::rpc::config::v1::ConfigService::GetId_method_id,
                             pallix::rpc::config::v1::GetIdRequest(), call)
             .ok())
        return;  // the connection is full or gone: tried again with the next event
    marker_call_ = call;
    marker_asked_at_ = now;
    id_calls_[call] = {0, events_sent_, uploads_sent_};
}

void Queue::w_note_upload_sent(const QueuedElement& element, size_t bytes) {
    if (element.unit_size != 0)
        sent_units_.push_back({element.unit, element.unit_size, 0, 0});
    else if (sent_units_.empty() || sent_units_.back().unit != element.unit)
        return;  // its first elements went with a connection that ended: counted then
    SentUnit& sent = sent_units_.back();
    --sent.left;
    sent.bytes += bytes;
    sent.last_send = ++uploads_sent_;
    unconfirmed_upload_bytes_ += bytes;
}

void Queue::w_confirm_uploads(uint64_t sent_before) {
    uploads_taken_ = std::max(uploads_taken_, sent_before);
    while (!sent_units_.empty() && sent_units_.front().last_send <= uploads_taken_) {
        SentUnit& sent = sent_units_.front();
        unconfirmed_upload_bytes_ -= std::exchange(sent.bytes, 0);
        if (sent.left != 0)
            break;  // the rest of it is still to be sent
        sent_units_.pop_front();
    }
}

void Queue::w_on_request_id(uint64_t call_id, Status status, std::string&& payload) {
    auto call = id_calls_.find(call_id);
    if (call == id_calls_.end())
        return;  // a late answer to a call asked again or forgotten
    // Answered, whatever the answer: the daemon took what was sent before the call.
    const uint64_t token = call->second.token;
    events_taken_ = std::max(events_taken_, call->second.events_before);
    w_confirm_uploads(call->second.uploads_before);
    w_publish_events_refused();
    id_calls_.erase(call);
    if (call_id == marker_call_) {
        marker_call_ = 0;
        return;
    }
    auto bucket = token_buckets_.find(token);
    if (bucket == token_buckets_.end() || bucket->second.id_call != call_id)
        return;
    bucket->second.id_call = 0;
    pallix::rpc::php::v1::GetRequestIdResponse response;
    if (status.ok() && !response.ParseFromString(payload))
        status = {Status::INTERNAL, "Failed to parse response"};
    if (!status.ok()) {
        w_id_failure(status.message);
        return;
    }
    id_backoff_ms_ = ID_BACKOFF_INITIAL_MS;
    if (const uint64_t expired = expired_requests_.end())
        YLOG(YLogger::WARNING, "The Pallix daemon gives request IDs again; {} PHP requests were dropped at their "
             "RSHUTDOWN deadline", expired);
    w_stop_awaiting(token);
    w_update_token_bucket(token, response.request_id().value());
}

void Queue::w_id_failure(const std::string& message) {
    w_warn_connect_failure(message);
    id_retry_at_ = monotonic_after_ms(id_backoff_ms_);
    id_backoff_ms_ = std::min(id_backoff_ms_ * 2, ID_BACKOFF_MAX_MS);
}

bool Queue::w_await_answers() {
    // No answer can come when nothing was asked, or when the daemon was not reached.
    if (client_ == nullptr || client_->socket_handle() == nullptr || id_calls_.empty() || w_daemon_known_away())
        return false;
    zmq_pollitem_t items[2] = {{client_->socket_handle(), 0, ZMQ_POLLIN, 0},
                               {client_->monitor_handle(), 0, ZMQ_POLLIN, 0}};
    const int ready = zmq_poll(items, items[1].socket != nullptr ? 2 : 1, POLL_TIMEOUT_MS);
    if (ready < 0 && zmq_errno() != EINTR)
        return false;  // the context is ending
    if (ready > 0)
        client_->handle_input(MAX_TOKEN_BUCKETS);
    return true;
}

void Queue::w_forget_id_calls() {
    for (const auto& [id, call] : id_calls_)
        if (auto bucket = token_buckets_.find(call.token); bucket != token_buckets_.end())
            bucket->second.id_call = 0;
    id_calls_.clear();
    marker_call_ = 0;
    events_taken_ = events_sent_;  // what was in the connection is gone with it
    for (const SentUnit& sent : sent_units_)
        units_unconfirmed_ += sent.left == 0 ? 1 : 0;
    sent_units_.clear();
    unconfirmed_upload_bytes_ = 0;
    uploads_taken_ = uploads_sent_;
    w_publish_events_refused();
}

// A request ID holds in the session that gave it: the daemon of the next session (a restarted one)
// never gave it, or gave it to another request. A request that holds one goes no further: what it
// has not sent is dropped, and so is what it still sends. A request still waiting for its ID asks
// the next session.
void Queue::w_cut_requests_of_the_session() {
    std::unordered_set<uint64_t> cut;
    for (auto& [token, bucket] : token_buckets_)
        if (bucket.request_id && !bucket.dropped) {
            bucket.dropped = true;
            cut.insert(token);
        }
    // Everything ready to go carries an ID of the session (a request whose RequestEnd is ready
    // has no bucket left).
    const size_t messages = ready_list_.size();
    for (const QueuedElement& element : ready_list_)
        cut.insert(element.token);
    w_drop_elements(ready_list_, [](const QueuedElement&) { return true; });
    if (!cut.empty())
        YLOG(YLogger::WARNING, "The session with the Pallix daemon ended; dropping the rest of {} PHP requests "
             "that had their IDs from it ({} messages not sent)", cut.size(), messages);
}

void Queue::w_stop_awaiting(uint64_t token) {
    if (awaiting_set_.erase(token) == 0)
        return;
    std::erase(awaiting_list_, token);
    w_publish_events_refused();
}

uint64_t Queue::w_events_window() const {
    return awaiting_list_.size() > REQUESTS_WAITING_BEFORE_EVENTS_YIELD ? EVENTS_IN_FLIGHT_WHILE_REQUESTS_WAIT
                                                                         : EVENTS_IN_FLIGHT;
}

void Queue::w_publish_events_refused() {
    const bool refused = w_events_window_full();
    if (w_events_refused_.load(std::memory_order_relaxed) != refused)
        w_events_refused_.store(refused, std::memory_order_relaxed);
}

void Queue::w_update_token_bucket(uint64_t token, uint64_t request_id) {
    YLOG(YLogger::DEBUG, "updating local request token {} with request ID {}", token, request_id);
    auto found = token_buckets_.find(token);
    if (found == token_buckets_.end())
        return;
    TokenBucket& bucket = found->second;
    bucket.request_id = request_id;
    while (!bucket.pending.empty()) {
        QueuedElement element = std::move(bucket.pending.front());
        bucket.pending.pop_front();
        w_rewrite_request_ref(element.envelope, request_id);
        ready_list_.push_back(std::move(element));
    }
    if (bucket.closed)
        token_buckets_.erase(found);  // all it will send is ready
}

bool Queue::w_send_notification(QueuedElement element) {
    const uint32_t method = method_id_of(element);
    const uint64_t token = element.token;
    auto found = token_buckets_.find(token);
    const uint64_t request_id =
        found != token_buckets_.end() && found->second.request_id ? *found->second.request_id : 0;
    YLOG(YLogger::TRACE, "sending notification: method_id={}, token={}, request_id={}", method,
         token, request_id);
    const uint64_t unit = element.unit;
    // An event that the daemon's connection cannot take now is dropped: it must not hold up the
    // request messages behind it, nor end a connection to a daemon that is merely slow.
    const bool event = unit == 0 && !is_request_message(method);
    const size_t bytes = unit != 0 ? frame_bytes(element) : 0;
    Status status = event && w_events_window_full()
                        ? Status{Status::RESOURCE_EXHAUSTED, "The daemon has not taken the events sent"}
                        : client_->notify(std::move(element.envelope), std::move(element.frames), !event);
    if (unit != 0 && status.ok()) {
        w_note_upload_sent(element, bytes);
        if (sent_units_.empty() || sent_units_.back().left == 0)
            w_mark_events();
    }
    if (event) {
        events_sent_ += status.ok() ? 1 : 0;
        w_mark_events();  // also asks again for a marker that was lost
        w_publish_events_refused();
    }
    if (status.code == Status::RESOURCE_EXHAUSTED && event) {
        if (dropped_events_.occurred())
            YLOG(YLogger::WARNING, "The Pallix daemon takes events slower than they come; dropping events");
        return true;
    }
    if (status.code == Status::RESOURCE_EXHAUSTED && unit == 0) {
        // A request message waits for the connection to take it: tried again at the next pass.
        ready_list_.push_front(std::move(element));
        return false;
    }
    if (!status.ok() && unit != 0)
        w_drop_unit(unit);
    if (!status.ok()) {
        if (method == REQUEST_START) {
            if (found != token_buckets_.end())
                found->second.dropped = true;
            YLOG(YLogger::WARNING,
                 "Failed to notify the daemon: {} (method: RINIT, PHP request token: {}, request "
                 "ID: {})",
                 status.message, token, request_id);
        } else {
            YLOG(YLogger::DEBUG,
                 "Failed to notify the daemon: {} (method: {}, PHP request token: {}, request ID: "
                 "{})",
                 status.message, method, token, request_id);
        }
    }
    if (method == REQUEST_END)
        w_clear_pending_items(token);
    return status.ok();
}

void Queue::w_lose_unit(uint64_t unit) {
    if (unit == 0 || unit == refused_unit_)
        return;
    refused_unit_ = unit;
    ++units_dropped_;
    // Sent in part: what the connection took of it no longer counts as on its way.
    if (!sent_units_.empty() && sent_units_.back().unit == unit) {
        unconfirmed_upload_bytes_ -= sent_units_.back().bytes;
        sent_units_.pop_back();
    }
}

// A unit's elements wait together, in order, in one list: each unit is counted at its first
// element dropped.
template <typename Drop>
void Queue::w_drop_elements(std::deque<QueuedElement>& list, Drop&& drop) {
    std::erase_if(list, [&](const QueuedElement& e) {
        if (!drop(e))
            return false;
        w_lose_unit(e.unit);
        return true;
    });
}

void Queue::w_clear_pending_items(uint64_t token) {
    if (auto bucket = token_buckets_.find(token); bucket != token_buckets_.end()) {
        id_calls_.erase(bucket->second.id_call);
        w_drop_elements(bucket->second.pending, [](const QueuedElement&) { return true; });
        token_buckets_.erase(bucket);
    }
    w_drop_elements(ready_list_, [token](const QueuedElement& e) { return e.token == token; });
    w_stop_awaiting(token);
}

bool Queue::w_admit_unit(const QueuedElement& first) {
    const size_t incoming = first.unit_bytes;
    size_t held = unconfirmed_upload_bytes_;
    const auto each_waiting = [this](auto&& visit) {
        for (const QueuedElement& e : ready_list_)
            visit(e);
        for (const auto& [token, bucket] : token_buckets_)
            for (const QueuedElement& e : bucket.pending)
                visit(e);
    };
    each_waiting([&](const QueuedElement& e) { held += frame_bytes(e); });
    if (incoming <= MAX_WAITING_FRAME_BYTES && held + incoming <= MAX_WAITING_FRAME_BYTES) {
        if (held + incoming <= MAX_WAITING_FRAME_BYTES / 2 && dropped_uploads_.settled(EPISODE_QUIET))
            YLOG(YLogger::WARNING, "Code-trace uploads waiting for the Pallix daemon are below half their bound "
                 "again; {} traces were dropped", dropped_uploads_.end());
        return true;
    }
    if (!dropped_uploads_.active())
        YLOG(YLogger::WARNING,
             "Code-trace uploads waiting for the Pallix daemon exceed {} bytes; dropping whole traces, oldest first",
             MAX_WAITING_FRAME_BYTES);
    // What the connection took cannot be dropped: a unit that does not fit beside it is.
    if (incoming > MAX_WAITING_FRAME_BYTES || unconfirmed_upload_bytes_ + incoming > MAX_WAITING_FRAME_BYTES) {
        dropped_uploads_.occurred();
        return false;
    }
    // Oldest first: what already has its request ID, then the requests by token. A unit is
    // chosen at its first element with frames and dropped with all its elements.
    std::unordered_set<uint64_t> chosen;
    each_waiting([&](const QueuedElement& e) {
        if (e.unit == 0)
            return;
        if (chosen.contains(e.unit)) {
            held -= frame_bytes(e);
        } else if (!e.frames.empty() && held + incoming > MAX_WAITING_FRAME_BYTES) {
            chosen.insert(e.unit);
            held -= frame_bytes(e);
            dropped_uploads_.occurred();
        }
    });
    const auto in_chosen = [&chosen](const QueuedElement& e) { return e.unit != 0 && chosen.contains(e.unit); };
    w_drop_elements(ready_list_, in_chosen);
    for (auto& [token, bucket] : token_buckets_)
        w_drop_elements(bucket.pending, in_chosen);
    return true;
}

void Queue::w_drop_unit(uint64_t unit) {
    w_lose_unit(unit);
    std::erase_if(ready_list_, [unit](const QueuedElement& e) { return e.unit == unit; });
}

void Queue::w_rewrite_request_ref(Envelope& envelope, uint64_t request_id) {
    envelope.mutable_rpc_request()->set_daemon_request_id(request_id);
}

void Queue::w_maybe_ping() {
    if (!not_earlier(YTime::monotonicClock(), next_ping_time_))
        return;
    const ConnectionState noted = connection_state_;
    Status status = client_->ping();
    if (noted != READY) {
        if (!status.ok())
            w_warn_connect_failure(status.message);
        else if (connection_state_ < READY)
            YLOG(YLogger::DEBUG, "Reconnecting to the Pallix daemon...\n");
    }
    next_ping_time_ = monotonic_after(1);
}

void Queue::w_set_connection_state(ConnectionState state) {
    connection_state_ = state;
    warned_once_ = 0;
}

void Queue::w_warn_connect_failure(const std::string& message) {
    if (warned_once_ & WARNED_CONNECT_FAILURE)
        return;
    warned_once_ |= WARNED_CONNECT_FAILURE;
    YLOG(YLogger::WARNING, "Failed to connect to the Pallix daemon: {}", message);
}

Status Queue::w_login_cb(pallix::transport::Client& client) {
    pallix::rpc::v1::LoginResponse response;
    Status status = login(client, settings_.identity, response);
    if (!status.ok()) {
        // Refused logins last (the client backs off between attempts): logged once per episode.
        if (login_failures_.occurred())
            YLOG(YLogger::WARNING, "Failed to login to the Pallix daemon: {}", status.message);
    } else {
        if (const uint64_t refused = login_failures_.end(); refused > 1)
            YLOG(YLogger::INFO, "Logged in to the Pallix daemon after {} refused attempts", refused);
        daemon_size_limit_.store(client.peer_size_limit(), std::memory_order_relaxed);
        const auto& daemon = response.daemon_version();
        YLOG(YLogger::INFO,
             "Connected to the Pallix daemon using norv-rpc API {}; daemon version '{}.{}.{}', "
             "system UUID '{}'",
             client.api_version(), daemon.major(), daemon.minor(), daemon.patch(),
             response.system_uuid());
    }
    return status;
}

Status Queue::w_ready_cb(pallix::transport::Client& client) {
    YLOG(YLogger::DEBUG, "requesting current CONF ID value from the daemon");
    pallix::rpc::config::v1::ConfigServiceStub stub(client);
    pallix::rpc::config::v1::GetIdResponse response;
    Status status = stub.GetId(pallix::rpc::config::v1::GetIdRequest(), response);
    if (status.ok())
        w_set_connection_state(READY);
    return status;
}

Status Queue::w_disconnected_cb(pallix::transport::Client&) {
    w_forget_id_calls();
    w_cut_requests_of_the_session();
    if (connection_state_ == READY) {
        w_set_connection_state(CONNECTING);
        YLOG(YLogger::WARNING, "Lost connection to the Pallix daemon");
    }
    return Status::success();
}

}  // namespace NorvPHP::rpc
