#pragma once
// The per-process message queue to the daemon. The request thread hands each asynchronous call
// to a lock-free single-producer single-consumer ring and never waits; the worker thread owns
// all traffic to the daemon: it asks for each request's daemon request ID, rewrites the queued
// calls to it and sends them in queue order.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

#include "YLogEpisode.h"
#include "YTime.h"
#include "queue/lib/norvphp_rpc_client.h"
#include "pallix/rpc/Status.h"
#include "pallix/transport/Client.h"
#include "pallix/wire/v1/wire.pb.h"
#include "pallix/zeromq.h"

namespace NorvPHP::rpc {


// One queued call: the envelope, the frames that travel after it, and its local request token.
// Messages that the daemon must get together (a code trace's announcement and its uploads) form a
// unit: its first element carries the number of its elements and the bytes of all their frames,
// and every bound keeps or drops the unit whole.
struct QueuedElement {
    pallix::wire::v1::Envelope envelope;
    pallix::transport::Frames frames;
    uint64_t token = 0;
    uint64_t unit = 0;       // 0: alone
    uint32_t unit_size = 0;  // on a unit's first element: its number of elements
    size_t unit_bytes = 0;   // on a unit's first element: the bytes of its frames
};

class alignas(64) Queue {
public:
    // What the queue takes from its host process: the extension fills it from the ini settings,
    // the process globals and the engine it was built for.
    struct Settings {
        zeromq::ctx context;  // a view of the process's context
        std::string daemon_uri;
        std::string host_name;
        Identity identity;  // node name and versions, as every client of the process logs in
        // Largest message the worker sends (and announces to the daemon).
        uint32_t size_limit = pallix::transport::DEFAULT_SIZE_LIMIT;
        // Makes the handler of the daemon's configuration pushes for each connection of the
        // worker; none: pushes are not taken.
        std::function<std::unique_ptr<pallix::rpc::UpdateHandler>()> make_update_handler;
    };

    static constexpr uint64_t RING_SIZE = 1024;
    // Slots that events and uploads may fill: the rest are kept for the request messages
    // (RequestStart, the request's data, RequestEnd), so that a burst of events never costs a
    // request its start or its end.
    static constexpr uint64_t EVENT_RING_ROOM = RING_SIZE * 3 / 4;
    // Slots that only a RequestEnd may take: a request whose RequestStart found room always finds
    // room for its end, however long the worker is held up (the next requests are refused whole).
    static constexpr uint64_t REQUEST_END_ROOM = 8;
    static constexpr const char* WAKE_UP_ENDPOINT = "inproc://rpc";
    static constexpr long POLL_TIMEOUT_MS = 200;
    // A worker that took messages within the last IDLE_AFTER_MS naps at most BUSY_POLL_MS and is
    // never woken: on a busy server no request pays for waking a thread on another CPU (several
    // microseconds). Only a worker idle for longer sleeps, and the next request's end wakes it.
    static constexpr long BUSY_POLL_MS = 5;
    static constexpr int64_t IDLE_AFTER_MS = 200;
    // The first part of each sleep, after which the worker reads the head again: far longer
    // than a store of the producer takes to become visible to it.
    static constexpr long SLEEP_GRACE_MS = 1;
    // How long a RequestEnd waits for its daemon request ID before the request is dropped.
    static constexpr int64_t REQUEST_END_DEADLINE_SECONDS = 5;
    // Requests that may wait in the worker at once (for their request ID, or to be sent). At the
    // bound a new request is refused whole, never one whose ID is on its way; refusing goes on
    // until the waiting requests are down to three quarters of the bound. Each waiting request
    // has its GetRequestId call in flight: delivery is bound by the daemon's throughput, not by
    // its latency.
    static constexpr size_t MAX_TOKEN_BUCKETS = 1024;
    // Events one request may have waiting for its request ID; the request's own data may take
    // as many again, and RequestStart and RequestEnd are always kept.
    static constexpr size_t MAX_PENDING_PER_REQUEST = 1024;
    // Events with a request ID that may wait to be sent; the same rule.
    static constexpr size_t MAX_READY_MESSAGES = 4096;
    // Bytes of extra frames (code-trace uploads) that may wait in the worker, for their request
    // ID or for the daemon, together with those the connection took that the daemon has not yet
    // confirmed (they sit in the connection's pipe until it reads them): beyond it the oldest
    // waiting traces are dropped whole, so that a daemon outage or a slow daemon while traces are
    // taken cannot grow the process without bound.
    static constexpr size_t MAX_WAITING_FRAME_BYTES = size_t{64} << 20;
    // Events sent that the daemon may not have taken yet (those sent after the last call it
    // answered): beyond it events are dropped until it answers one, so that however fast they
    // come, a request message finds at most this many events of the process ahead of it in the
    // daemon. Once half of them are out, a cheap call asks the daemon to say it has taken them.
    static constexpr uint64_t EVENTS_IN_FLIGHT = 1024;
    // Request messages before events: while more than this many requests wait for their IDs
    // (the daemon answers them behind the events ahead), the bound above shrinks to the second
    // figure until they are answered, so that a flood of events cannot fill the bound of waiting
    // requests.
    static constexpr size_t REQUESTS_WAITING_BEFORE_EVENTS_YIELD = 64;
    static constexpr uint64_t EVENTS_IN_FLIGHT_WHILE_REQUESTS_WAIT = 128;
    // A GetRequestId call unanswered this long on a connection that stays is asked again.
    static constexpr int64_t ID_ANSWER_TIMEOUT_SECONDS = 10;
    // After a failed GetRequestId the next waits, doubling from the first to the second bound.
    static constexpr int64_t ID_BACKOFF_INITIAL_MS = 100;
    static constexpr int64_t ID_BACKOFF_MAX_MS = 5000;
    // At teardown the worker sends what is still queued, and the process waits for it only
    // while something is queued and the daemon can take it: never when nothing is queued, nor
    // once the connection was refused. It gets this long for a connection not yet made (a
    // process whose only request is ending), and this long in all while the connection is up;
    // then its daemon call in progress is interrupted.
    static constexpr std::chrono::milliseconds TEARDOWN_CONNECT_GRACE{50};
    static constexpr std::chrono::milliseconds TEARDOWN_BOUND{500};
    // A drop episode (events, uploads, refused requests) ends once its bound has been clear for
    // this long: a bound crossed on and off at every turn is one episode, not two lines a turn.
    static constexpr std::chrono::seconds EPISODE_QUIET{1};
    // How long a worker that has nothing left to send gets to end by itself (it ends within
    // microseconds unless a daemon call holds it, which is then interrupted).
    static constexpr std::chrono::milliseconds TEARDOWN_WORKER_END{50};

    // The process's queue; null before ensure_instance(), after destroy_instance(), and in a
    // process forked from the one that made it (which makes one of its own).
    static Queue* instance();
    // Creates the process's queue with settings when none exists; an existing queue is returned
    // unchanged, also when its initialisation failed. Null when forks could not be watched.
    static Queue* ensure_instance(Settings settings);
    static void destroy_instance();
    // The process is ending: the worker starts sending what is queued now, while the rest of
    // the process shuts down, and destroy_instance() waits for it within the teardown bounds.
    static void process_ending();

    explicit Queue(Settings settings);
    ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    bool initialised() const { return initialised_; }
    // The largest message (envelope and extra frames) that leaves: this queue's own bound, or
    // the daemon's, as it said at the last login, when that is smaller; before the first login,
    // the transport's default, which daemons take.
    uint32_t message_size_limit() const {
        uint32_t daemon = daemon_size_limit_.load(std::memory_order_relaxed);
        if (daemon == 0)
            daemon = pallix::transport::DEFAULT_SIZE_LIMIT;
        return daemon < settings_.size_limit ? daemon : settings_.size_limit;
    }
    // Moves the call into the ring; never blocks on the daemon.
    pallix::rpc::Status enqueue(pallix::wire::v1::Envelope&& envelope,
                                pallix::transport::Frames&& frames);
    // Whether that many events would be taken now: the ring has room for them, and the worker
    // is not dropping events for the daemon to take those in flight. A feature asks before it
    // builds an event that would be refused.
    bool room_for_events(uint64_t count = 1) {
        return !w_events_refused_.load(std::memory_order_relaxed) && ring_room_for_events(count);
    }
    // Makes the next count messages one unit whose frames hold frame_bytes in all; false (and
    // no unit) when the ring has no room for all of them. end_unit() closes a unit early.
    bool begin_unit(uint32_t count, size_t frame_bytes);
    void end_unit() { unit_left_ = 0; }
    // Counts a code trace the request thread offered, and whether the queue took it whole. The
    // traces of the process that never reached the daemon whole, whatever dropped them, are
    // said at its exit with this count.
    void count_trace(bool queued) {
        ++traces_offered_;
        traces_refused_ += queued ? 0 : 1;
    }
    // Whether the ring is back to a quarter full: a refusal episode ends only then.
    bool drained() const;
    // The local request token of the next request: 1 for the first request of the process.
    uint64_t next_token() { return token_counter_.fetch_add(1); }

private:
    friend struct QueueTestAccess;

    struct TokenBucket {
        std::deque<QueuedElement> pending;
        std::optional<uint64_t> request_id;
        // No more messages come for the token: its RequestEnd arrived, or the next request
        // started without it. A closed bucket is forgotten once its messages are ready.
        bool closed = false;
        // Its messages go no further: its RequestStart failed, or the session that gave its ID
        // ended.
        bool dropped = false;
        YTime::Timestamp request_end_deadline;  // zero: none
        uint64_t id_call = 0;                   // the GetRequestId call in flight; 0: none
        YTime::Timestamp id_asked_at;
    };

    struct Deadline {
        YTime::Timestamp at;
        uint64_t token;
    };

    enum ConnectionState : uint8_t { NO_CLIENT = 0, CONNECTING = 1, READY = 2 };
    static constexpr uint8_t WARNED_CONNECT_FAILURE = 1;

    bool init();
    void done();
    struct Slot;
    // Moves the call into the slot at the head and publishes it to the worker.
    void push(Slot&& call);
    // The worker's side: takes the call out of the slot at the tail and frees the slot.
    QueuedElement take(uint64_t tail);
    // Whether the ring has room for that many events or uploads now.
    bool ring_room_for_events(uint64_t count);
    // The token's request has its ID or is gone: it no longer counts among those waiting.
    void w_stop_awaiting(uint64_t token);
    // How many events sent may be untaken now (EVENTS_IN_FLIGHT, less while requests wait).
    uint64_t w_events_window() const;
    bool w_events_window_full() const { return events_sent_ - events_taken_ >= w_events_window(); }
    // Says to the producer whether events sent now would be dropped (the window is full).
    void w_publish_events_refused();
    pallix::rpc::Status wake_worker();
    bool start_worker();
    // Tells the worker to send what is left and end; never blocks. The teardown bounds count
    // from the first call.
    void request_stop();
    // Stops the worker and joins it within the teardown bounds.
    void stop_worker();
    // Waits for the worker's end within the teardown bounds; false when it is still busy.
    bool wait_for_worker_end();
    // Whether anything is in the ring or held by the worker (request thread, at teardown).
    bool something_queued() const;
    // Logs the messages that never reached the daemon (in the ring, waiting for an ID, or to be
    // sent) and the requests they belong to, and the code traces dropped in the process's life
    // with those sent that the daemon never confirmed, once, after the worker has ended.
    void report_unsent() const;
    static bool is_request_message(uint32_t method);

    void w_run();
    bool w_init();
    // Connects at the worker's start, while the first request runs, so that a process that
    // ends after one request waits at its end only for that request's messages.
    void w_connect();
    void w_done();
    // The main loop, until the stop flag is seen (true) or the poll fails (false).
    bool w_serve();
    // At stop: takes what is left in the ring and sends it while the daemon answers, then waits
    // for the daemon to confirm the code traces sent.
    void w_flush_at_stop();
    bool w_has_work() const { return !awaiting_list_.empty() || !ready_list_.empty(); }
    // Whether the connection took uploads that no answer of the daemon has confirmed yet.
    bool w_uploads_unconfirmed() const { return uploads_sent_ != uploads_taken_; }
    // Whether the last attempt to reach the daemon failed, or the connection was refused.
    bool w_daemon_known_away() const {
        return (warned_once_ & WARNED_CONNECT_FAILURE) != 0 || peer_.load() == pallix::transport::PeerState::REFUSED;
    }
    void w_publish_holding() {
        w_holding_.store(w_has_work() || w_uploads_unconfirmed(), std::memory_order_release);
    }
    void w_on_peer(pallix::transport::PeerState state);
    void w_signal_end();
    int w_poll_inproc_sock(long timeout_ms);
    bool w_drain_input_queue();
    void w_handle_element(QueuedElement&& element);
    void w_expire_shutdown_elements();
    void w_start_deadline(uint64_t token, TokenBucket& bucket);
    bool w_deadline_current(const Deadline& deadline) const;
    // One pass; false when a daemon call failed.
    bool w_process_ready_items();
    bool w_get_request_id(uint64_t token);
    // Asks for the request IDs of the awaiting tokens, several calls in flight at once.
    void w_request_ids();
    // The answer to a GetRequestId call, handed on by the transport client.
    void w_on_request_id(uint64_t call_id, pallix::rpc::Status status, std::string&& payload);
    // Forgets the calls in flight (the connection that would answer them is gone).
    void w_forget_id_calls();
    void w_cut_requests_of_the_session();
    // Starts the call whose answer says the daemon took the events and uploads sent before it,
    // when half the events in flight are out or uploads were sent since the last answer, and no
    // such call is on its way.
    void w_mark_events();
    // Notes an element of a unit that the connection took, with the bytes of its frames.
    void w_note_upload_sent(const QueuedElement& element, size_t bytes);
    // The daemon answered a call started after sent_before uploads: the units sent whole before
    // it are confirmed, and their bytes no longer count against MAX_WAITING_FRAME_BYTES.
    void w_confirm_uploads(uint64_t sent_before);
    // Waits up to one poll period for the daemon's answers (at teardown); false when none can
    // come: nothing was asked, the daemon was not reached, or the context is ending.
    bool w_await_answers();
    void w_id_failure(const std::string& message);
    void w_update_token_bucket(uint64_t token, uint64_t request_id);
    bool w_send_notification(QueuedElement element);
    void w_clear_pending_items(uint64_t token);
    // Whether the element may wait beside the others of its kind: events within their bounds,
    // the request's own data within twice those; RequestStart and RequestEnd always.
    bool w_admit_by_count(uint32_t method, size_t waiting, size_t bound);
    // Makes room for a unit's frames within MAX_WAITING_FRAME_BYTES by dropping the oldest
    // waiting units whole; false when the unit alone is beyond the bound.
    bool w_admit_unit(const QueuedElement& first);
    // Drops what is left of a unit that will not reach the daemon whole.
    void w_drop_unit(uint64_t unit);
    // Notes that a unit lost an element (0: the element was alone): its other elements are
    // dropped as they come, and the unit counts once as a dropped trace.
    void w_lose_unit(uint64_t unit);
    // Drops the elements of list that drop() picks, each unit among them counted once.
    template <typename Drop>
    void w_drop_elements(std::deque<QueuedElement>& list, Drop&& drop);
    // A RequestStart for a new token when MAX_TOKEN_BUCKETS requests wait: refused (true).
    bool w_refuse_request(uint64_t token);
    // The previous request's bucket when its RequestEnd never came: closed.
    void w_close_open_request();
    void w_rewrite_request_ref(pallix::wire::v1::Envelope& envelope, uint64_t request_id);
    void w_maybe_ping();
    // Writes the connection state and clears the warned-once flags in one step.
    void w_set_connection_state(ConnectionState state);
    // Logs a failure to reach the daemon once per connection state.
    void w_warn_connect_failure(const std::string& message);
    pallix::rpc::Status w_login_cb(pallix::transport::Client& client);
    pallix::rpc::Status w_ready_cb(pallix::transport::Client& client);
    pallix::rpc::Status w_disconnected_cb(pallix::transport::Client& client);

    bool initialised_ = false;
    const Settings settings_;  // daemon URI, host name, node name, context, versions
    std::atomic<uint64_t> token_counter_{1};
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point stop_requested_at_;  // request thread
    // What the daemon said at the last login that it takes; 0 until then.
    std::atomic<uint32_t> daemon_size_limit_{0};
    std::thread worker_;
    // Set once the worker has ended (whichever way); the teardown waits on it.
    std::mutex worker_end_mutex_;
    std::condition_variable worker_end_cv_;
    bool worker_ended_ = false;
    // What the worker's connection monitor last said of the daemon; read by the teardown.
    std::atomic<pallix::transport::PeerState> peer_{pallix::transport::PeerState::CONNECTING};
    // Set by the worker before it takes an element out of the ring, cleared once it holds
    // nothing: with an empty ring, whether anything is still queued.
    std::atomic<bool> w_holding_{false};
    std::unique_ptr<pallix::rpc::UpdateHandler> update_handler_;
    std::unique_ptr<pallix::transport::Client> client_;
    YTime::Timestamp next_ping_time_;
    zeromq::socket wake_up_sender_;
    zeromq::socket wake_up_receiver_;

    // The producer's own cache line, which the worker never reads: an enqueue finds it in its own
    // cache however long the request ran, and only writes the lines the worker reads.
    alignas(64) uint64_t produced_ = 0;  // the producer's copy of head_
    uint64_t cached_tail_ = 0;           // the producer's last reading of tail_
    // The unit being queued (producer): its id, the elements still to come, its size and bytes.
    uint64_t unit_id_ = 0;
    // Code traces offered by the request thread, and those the ring refused (producer).
    uint64_t traces_offered_ = 0;
    uint64_t traces_refused_ = 0;
    uint32_t unit_left_ = 0;
    uint32_t unit_size_ = 0;
    size_t unit_bytes_ = 0;
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> tail_{0};
    // What the producer reads of the worker, on a line of their own that the worker writes only
    // when it changes, and on the page of the producer's other lines. What the worker does
    // between passes: the producer wakes it only from a sleep (at a request's end) or from a nap
    // (when the ring is half full), once per wait.
    enum WorkerState : uint8_t { WORKER_AWAKE = 0, WORKER_NAPPING = 1, WORKER_SLEEPING = 2 };
    alignas(64) std::atomic<uint8_t> worker_state_{WORKER_SLEEPING};
    // Read by the producer before it builds an event.
    std::atomic<bool> w_events_refused_{false};
    // A queued call as the ring holds it: plain members that the producer only writes, one cache
    // line (the worker makes the envelope again around the call). Reading a slot would wait for
    // its line, last written by the worker; writing it does not.
    struct alignas(64) Slot {
        pallix::wire::v1::RpcRequest* request;  // owned
        pallix::transport::Frames frames;
        uint64_t token;
        uint64_t unit;
        uint32_t unit_size;
        size_t unit_bytes;
    };
    // Slots in [tail_, head_) hold a call; the others hold nothing.
    union RingSlot {
        RingSlot() {}
        ~RingSlot() {}
        Slot slot;
    };
    RingSlot ring_[RING_SIZE];

    std::map<uint64_t, TokenBucket> token_buckets_;
    // Deadlines of requests whose RequestEnd waits for their ID, oldest first (each is set the
    // same time ahead, so in order); one whose bucket is gone or has another deadline is stale.
    std::deque<Deadline> deadlines_;
    std::deque<uint64_t> awaiting_list_;
    std::unordered_set<uint64_t> awaiting_set_;
    std::deque<QueuedElement> ready_list_;
    // The token of the last RequestStart while its RequestEnd has not come; 0: none.
    uint64_t open_token_ = 0;
    // The request refused at the waiting bound, whose further messages are dropped with it.
    uint64_t refused_token_ = 0;
    // A unit that lost an element: its other elements are dropped as they come.
    uint64_t refused_unit_ = 0;
    // Units (code traces) the worker dropped, whatever the cause.
    uint64_t units_dropped_ = 0;
    YLogEpisode login_failures_;
    YLogEpisode expired_requests_;
    YLogEpisode refused_requests_;
    YLogEpisode orphaned_messages_;
    YLogEpisode dropped_events_;
    YLogEpisode dropped_uploads_;
    // A call in flight: a GetRequestId of a request, or a marker of the events sent (token 0).
    struct IdCall {
        uint64_t token = 0;
        uint64_t events_before = 0;   // events_sent_ when it was started
        uint64_t uploads_before = 0;  // uploads_sent_ when it was started
    };
    std::map<uint64_t, IdCall> id_calls_;  // by call id
    uint64_t events_sent_ = 0;             // events the connection took
    uint64_t events_taken_ = 0;            // of them, those sent before the daemon's last answer
    uint64_t marker_call_ = 0;             // the marker call in flight; 0: none
    // A unit the connection took (whole or in part) that no answer has confirmed yet, oldest first.
    struct SentUnit {
        uint64_t unit = 0;
        uint32_t left = 0;       // its elements still to be sent
        size_t bytes = 0;        // of its frames sent and not yet confirmed
        uint64_t last_send = 0;  // uploads_sent_ after its last element sent
    };
    std::deque<SentUnit> sent_units_;
    uint64_t uploads_sent_ = 0;   // unit elements the connection took
    uint64_t uploads_taken_ = 0;  // of them, those sent before the daemon's last answer
    size_t unconfirmed_upload_bytes_ = 0;  // the bytes of sent_units_
    // Units sent whole whose connection ended before the daemon confirmed them.
    uint64_t units_unconfirmed_ = 0;
    YTime::Timestamp marker_asked_at_;
    YTime::Timestamp id_retry_at_;
    int64_t id_backoff_ms_ = ID_BACKOFF_INITIAL_MS;
    YTime::Timestamp idle_at_;  // the worker sleeps from then on unless it takes a message
    ConnectionState connection_state_ = NO_CLIENT;
    uint8_t warned_once_ = 0;
    // Whether the current sleep has had its short start; the first sleep needs none: the state
    // said so before any request began.
    bool sleep_grace_done_ = true;
};

}  // namespace NorvPHP::rpc
