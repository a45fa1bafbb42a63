#include "pallix/transport/Client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include <google/protobuf/message_lite.h>

#include "Wire.h"
#include "YLogger.h"

namespace pallix::transport {

using rpc::Status;
using wire::v1::Envelope;
using Clock = std::chrono::steady_clock;

namespace {

// What one operation reads of the daemon's input before it goes on: a flood of pushes must not
// keep the caller from its own work.
constexpr size_t MAX_INPUT_PER_OPERATION = 64;
// Messages that ZeroMQ may hold for the client before it reads them; with the size limit this
// bounds the memory that a flooding daemon can make the client hold.
constexpr int RECEIVE_HIGH_WATER_MARK = 64;
constexpr int RECONNECT_INTERVAL_MS = 10;
constexpr int RECONNECT_INTERVAL_MAX_MS = 500;
// What the socket monitor reports: the connection made, refused (the next attempt is scheduled)
// or lost.
constexpr int MONITOR_EVENTS = ZMQ_EVENT_CONNECTED | ZMQ_EVENT_CONNECT_RETRIED | ZMQ_EVENT_DISCONNECTED;

// Each socket monitor needs an in-process endpoint of its own.
std::string monitor_endpoint() {
    static std::atomic<uint64_t> count{0};
    return "inproc://pallix-transport-monitor-" + std::to_string(count.fetch_add(1) + 1);
}

}  // namespace

struct Client::Impl {
    enum class State { IDLE, CONNECTING, CONNECTED };

    Impl(Client& owner, ClientConfig cfg)
        : self(owner), config(std::move(cfg)), backoff(std::chrono::milliseconds(config.backoff_initial_ms)) {}

    Client& self;
    ClientConfig config;
    // One socket for the client's life: ZeroMQ reconnects it; a new session (handshake and
    // Login) is made on it whenever the daemon no longer knows the client.
    zeromq::socket sock;
    // The receiving end of sock's monitor, and what its last event said.
    zeromq::socket monitor;
    PeerState peer = PeerState::CONNECTING;
    // Set when the last send failed because the monitor said the daemon refused the connection.
    bool refused_send = false;
    State state = State::IDLE;
    bool in_connect = false;
    // Set when the daemon refused the last message because it does not know this session.
    bool rejected = false;
    // Set when the monitor says that the connection under the session dropped: the daemon that
    // ZeroMQ reconnects to may be another process, which knows neither the session nor what was
    // given in it (request IDs).
    bool connection_dropped = false;
    uint32_t api_version = 0;
    // What the daemon said it takes at the connect handshake; 0 when it did not say.
    uint32_t peer_size_limit = 0;
    uint64_t next_call_id = 1;
    // The next attempt to connect waits until then; the failure that set it is repeated.
    Clock::time_point next_attempt{};
    Clock::duration backoff;
    bool session_confirmed = false;
    // Counts the sessions that ended.
    uint64_t sessions_ended = 0;
    Status last_failure;
    // The sequence of the last update hint refused for its size; kept across sessions, as the
    // daemon hints the same batch again at each login.
    uint64_t refused_hint = 0;

    static Status lost_status() { return {Status::NETWORK_ERROR, "Connection to the daemon was lost"}; }

    bool connected() const { return state == State::CONNECTED; }

    Status ensure_connected() {
        if (state != State::IDLE)
            return {};
        if (in_connect)
            return lost_status();
        if (Clock::now() < next_attempt)
            return last_failure;
        return connect();
    }

    Status connect() {
        in_connect = true;
        Status status = open();
        if (status.ok())
            status = run_callbacks();
        in_connect = false;
        session_confirmed = false;
        if (!status.ok()) {
            last_failure = status;
            back_off();
        }
        return status;
    }

    // A failed attempt, or a session that ended before anything was answered on it, pushes the
    // next attempt back, counted from its end; an answered call or ping resets the step.
    void back_off() {
        next_attempt = Clock::now() + backoff;
        backoff = std::min<Clock::duration>(backoff * 2, std::chrono::milliseconds(config.backoff_max_ms));
    }

    void confirmed() {
        if (in_connect)
            return;
        backoff = std::chrono::milliseconds(config.backoff_initial_ms);
        session_confirmed = true;
    }

    Status make_socket() {
        if (sock)
            return {};
        sock = zeromq::socket(config.context, ZMQ_DEALER);
        if (!sock)
            return {Status::INTERNAL, "Failed to create the daemon socket: " + sock.error_text()};
        sock.set(ZMQ_LINGER, framing::LINGER_MS);
        sock.set(ZMQ_SNDTIMEO, static_cast<int>(config.send_timeout_ms));
        // Sends wait (up to the send time-out) for a live connection instead of queueing
        // for a daemon that is not there.
        sock.set(ZMQ_IMMEDIATE, 1);
        sock.set_int64(ZMQ_MAXMSGSIZE, config.size_limit);
        sock.set(ZMQ_RCVHWM, RECEIVE_HIGH_WATER_MARK);
        if (config.send_high_water_mark > 0)
            sock.set(ZMQ_SNDHWM, config.send_high_water_mark);
        // ZeroMQ reconnects on its own: soon after a daemon restart, rarely during an outage.
        sock.set(ZMQ_RECONNECT_IVL, RECONNECT_INTERVAL_MS);
        sock.set(ZMQ_RECONNECT_IVL_MAX, RECONNECT_INTERVAL_MAX_MS);
        start_monitor();
        if (sock.connect(config.endpoint) != 0) {
            Status status{Status::NETWORK_ERROR,
                          "Failed to connect to '" + config.endpoint + "': " + sock.error_text()};
            close_socket();
            return status;
        }
        return {};
    }

    // Attached before the connect, so that the first refusal is seen; without a monitor the
    // client only waits longer (up to the send time-out) to learn the same.
    void start_monitor() {
        const std::string endpoint = monitor_endpoint();
        if (zmq_socket_monitor(sock.handle(), endpoint.c_str(), MONITOR_EVENTS) != 0)
            return;
        monitor = zeromq::socket(config.context, ZMQ_PAIR);
        if (monitor)
            monitor.set(ZMQ_LINGER, 0);
        if (monitor && monitor.connect(endpoint) != 0)
            monitor.reset();
        peer = PeerState::CONNECTING;
    }

    void close_socket() {
        if (monitor) {
            zmq_socket_monitor(sock.handle(), nullptr, 0);
            monitor.reset();
        }
        sock.reset();
    }

    // Takes every event the monitor has.
    void read_monitor() {
        zeromq::msg_t event;
        while (monitor && monitor.recv(event, ZMQ_DONTWAIT) == 0) {
            uint16_t id = 0;
            if (event.size() >= sizeof(id))
                std::memcpy(&id, event.data(), sizeof(id));
            while (event.more()) {  // the endpoint's address
                zeromq::msg_t rest;
                if (monitor.recv(rest, ZMQ_DONTWAIT) != 0)
                    break;
                event = std::move(rest);
            }
            // A lost connection is made again within the reconnect interval: only a refused
            // attempt says that nothing listens.
            const PeerState now = id == ZMQ_EVENT_CONNECTED        ? PeerState::UP
                                  : id == ZMQ_EVENT_CONNECT_RETRIED ? PeerState::REFUSED
                                                                    : PeerState::CONNECTING;
            connection_dropped = connection_dropped || id == ZMQ_EVENT_DISCONNECTED;
            if (std::exchange(peer, now) != now && config.on_peer)
                config.on_peer(now);
        }
    }

    Status open() {
        Status status = make_socket();
        if (!status.ok())
            return status;
        handle_input(MAX_INPUT_PER_OPERATION);
        rejected = false;
        // What the monitor said so far is of connections before this session.
        read_monitor();
        connection_dropped = false;
        Envelope hello;
        hello.set_call_id(next_call_id++);
        wire::v1::Hello* h = hello.mutable_hello();
        h->set_client_name(config.client_name);
        for (uint32_t v : config.api_versions)
            h->add_api_versions(v);
        for (uint32_t c : config.capabilities)
            h->add_capabilities(c);
        h->set_size_limit(config.size_limit);
        Envelope reply;
        status = send(hello, nullptr);
        if (status.ok())
            status = await(hello.call_id(), reply, nullptr);
        if (status.ok() && !reply.has_hello_reply())
            status = {Status::INTERNAL, "Unexpected answer to the connection request"};
        if (status.ok() && reply.hello_reply().status_code() != Status::OK)
            status = {reply.hello_reply().status_code(), reply.hello_reply().status_message()};
        if (!status.ok())
            return {status.code, "Failed to connect to the daemon at '" + config.endpoint + "': " +
                                     status.message};
        api_version = reply.hello_reply().api_version();
        peer_size_limit = reply.hello_reply().size_limit();
        state = State::CONNECTING;
        if (config.update_handler != nullptr)
            config.update_handler->reset_connection();
        YLOG(YLogger::DEBUG, "connected to the daemon at {} (API {})", config.endpoint, api_version);
        return {};
    }

    Status run_callbacks() {
        for (Callback& cb : config.on_connect) {
            Status status = cb(self);
            if (!status.ok()) {
                end_session(false);
                return status;
            }
            if (state == State::IDLE)
                return lost_status();
        }
        state = State::CONNECTED;
        for (Callback& cb : config.on_ready) {
            Status status = cb(self);
            if (state == State::IDLE)
                return status.ok() ? lost_status() : status;
            if (!status.ok())
                YLOG(YLogger::DEBUG, "daemon connection ready callback failed: {}", status.message);
        }
        return {};
    }

    // Ends the session (the socket stays); the disconnect callbacks run when it was
    // established and asked for.
    void end_session(bool run_disconnect_callbacks) {
        bool was_connected = state == State::CONNECTED;
        sessions_ended += state != State::IDLE ? 1 : 0;
        state = State::IDLE;
        api_version = 0;
        peer_size_limit = 0;
        if (config.update_handler != nullptr)
            config.update_handler->reset_connection();
        if (was_connected && run_disconnect_callbacks) {
            for (Callback& cb : config.on_disconnect)
                cb(self);
        }
    }

    Status lose(Status status) {
        YLOG(YLogger::DEBUG, "daemon connection lost: {}", status.message);
        last_failure = status;
        if (state != State::IDLE && !session_confirmed && !in_connect)
            back_off();
        end_session(true);
        return status;
    }

    // The largest message sent or fetched: this client's bound, or the daemon's when it is smaller.
    size_t send_limit() const {
        return peer_size_limit != 0 ? std::min(config.size_limit, peer_size_limit) : config.size_limit;
    }

    // A one-way send (keep_session) that a live but full connection cannot take is refused with
    // status 8 and the session stays; a call's send fails as a lost connection.
    Status send(const Envelope& envelope, Frames* frames, bool may_wait = true, bool keep_session = false) {
        size_t size = envelope.ByteSizeLong();
        if (frames != nullptr) {
            for (const zeromq::msg_t& f : *frames)
                size += f.size();
        }
        if (size > send_limit())
            return framing::size_exceeded();
        std::string bytes;
        if (!envelope.SerializeToString(&bytes))
            return {Status::INTERNAL, "Failed to serialize envelope"};
        bool more = frames != nullptr && !frames->empty();
        switch (send_first(bytes, more ? ZMQ_SNDMORE : 0, may_wait)) {
        case First::SENT:
            break;
        case First::FULL:
            if (keep_session)
                return {Status::RESOURCE_EXHAUSTED, "The daemon's connection is full"};
            return send_failed();
        case First::FAILED:
            return send_failed();
        }
        if (more) {
            for (size_t i = 0; i < frames->size(); ++i) {
                if (sock.send((*frames)[i], i + 1 < frames->size() ? ZMQ_SNDMORE : 0) != 0)
                    return send_failed();
            }
            frames->clear();
        }
        return {};
    }

    // The first frame of a message waits (up to the send time-out) for a live connection, but
    // not for a daemon that refuses it: nothing listens there now. A live connection that stays
    // full (the daemon reads slower than it is sent to) refuses the message and keeps the
    // session: what it holds still reaches the daemon; with may_wait false it refuses at once.
    enum class First { SENT, FULL, FAILED };
    First send_first(std::string_view bytes, int flags, bool may_wait) {
        if (sock.send(bytes, flags | ZMQ_DONTWAIT) == 0)
            return First::SENT;
        if (sock.error() != EAGAIN)
            return First::FAILED;
        read_monitor();
        if (!may_wait && peer == PeerState::UP)
            return First::FULL;
        const auto deadline = Clock::now() + std::chrono::milliseconds(config.send_timeout_ms);
        if (peer == PeerState::REFUSED) {
            // A refusal seen earlier may be stale (the daemon may be back before ZeroMQ's next
            // attempt): attempt now, and take the answer to this attempt.
            peer = PeerState::CONNECTING;
            if (sock.disconnect(config.endpoint) == 0)
                sock.connect(config.endpoint);
        }
        for (;;) {
            read_monitor();
            if (peer == PeerState::REFUSED) {
                refused_send = true;
                return First::FAILED;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return peer == PeerState::UP ? First::FULL : First::FAILED;
            zmq_pollitem_t items[2] = {{sock.handle(), 0, ZMQ_POLLOUT, 0}, {monitor.handle(), 0, ZMQ_POLLIN, 0}};
            if (zmq_poll(items, monitor ? 2 : 1, left.count()) < 0 && zmq_errno() != EINTR)
                return First::FAILED;
            if ((items[0].revents & ZMQ_POLLOUT) != 0) {
                if (sock.send(bytes, flags | ZMQ_DONTWAIT) == 0)
                    return First::SENT;
                if (sock.error() != EAGAIN)
                    return First::FAILED;
            }
        }
    }

    // No live connection took the message. ZeroMQ reconnects after a lost connection, but not
    // after one it dropped for a protocol error (a frame beyond ZMQ_MAXMSGSIZE from the daemon):
    // the endpoint is attached anew, on the same socket.
    Status send_failed() {
        if (std::exchange(refused_send, false))
            return lose({Status::NETWORK_ERROR, "Failed to send to the daemon: Connection refused"});
        Status status{Status::NETWORK_ERROR, "Failed to send to the daemon: " + sock.error_text()};
        if (sock.error() == EAGAIN && sock.disconnect(config.endpoint) == 0 && sock.connect(config.endpoint) != 0)
            YLOG(YLogger::DEBUG, "Failed to connect to '{}' again: {}", config.endpoint, sock.error_text());
        return lose(status);
    }

    // Waits for the answer to call_id within the reply time-out, handling every push and
    // every other answer meanwhile. A call that times out keeps the session: the daemon may be
    // merely slow, and its late answer is told apart by its call id.
    Status await(uint64_t call_id, Envelope& reply, Frames* frames, bool time_out_ends_session = true) {
        auto deadline = Clock::now() + std::chrono::milliseconds(config.reply_timeout_ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                Status timed_out{Status::NETWORK_ERROR, "Timed out waiting for the daemon's answer"};
                return time_out_ends_session ? lose(timed_out) : timed_out;
            }
            int ready = sock.poll_in(left.count());
            if (ready < 0) {
                if (sock.error() == EINTR)
                    continue;
                return lose({Status::NETWORK_ERROR, "Failed to poll the daemon socket: " + sock.error_text()});
            }
            if (ready == 0)
                continue;
            std::optional<Status> answer = receive_one(call_id, reply, frames);
            if (answer)
                return *answer;
        }
    }

    // Handles what is waiting, without blocking, up to a bound.
    void handle_input(size_t max_messages) {
        read_monitor();
        Envelope ignored;
        for (size_t n = 0; n < max_messages && sock && sock.poll_in(0) > 0; ++n)
            receive_one(0, ignored, nullptr);
    }

    // Receives one message: the answer to call_id gives a status; a push or the answer to a
    // started call is handed on.
    std::optional<Status> receive_one(uint64_t call_id, Envelope& reply, Frames* frames) {
        framing::Message msg;
        if (!framing::receive(sock, msg, false))
            return lose({Status::NETWORK_ERROR, "Failed to receive from the daemon: " + sock.error_text()});
        if (!msg.parsed) {
            YLOG(YLogger::DEBUG, "Dropping a malformed message from the daemon ({} bytes)", msg.size);
            return std::nullopt;
        }
        Envelope& env = msg.envelope;
        if (env.has_reject()) {
            rejected = true;
            if (state == State::IDLE && !in_connect)
                return std::nullopt;  // refuses a session that has already ended
            return lose({env.reject().status_code(), env.reject().status_message()});
        }
        if (env.call_id() != 0) {
            if (call_id != 0 && env.call_id() == call_id) {
                if (msg.size > config.size_limit)
                    return framing::size_exceeded();
                reply = std::move(env);
                if (frames != nullptr)
                    *frames = std::move(msg.frames);
                return Status{};
            }
            hand_on_answer(env, msg.size);
            return std::nullopt;
        }
        if (msg.size > config.size_limit) {
            YLOG(YLogger::DEBUG, "Dropping a push from the daemon: Message exceeds size limit");
            return std::nullopt;
        }
        handle_push(env);
        return std::nullopt;
    }

    // The answer to a started call, or a late answer to a call that timed out (which the
    // handler does not know).
    void hand_on_answer(Envelope& env, size_t size) {
        if (!config.on_answer || !env.has_rpc_response())
            return;
        if (connected())
            confirmed();
        wire::v1::RpcResponse* answer = env.mutable_rpc_response();
        if (size > config.size_limit)
            config.on_answer(env.call_id(), framing::size_exceeded(), {});
        else if (answer->status_code() != Status::OK)
            config.on_answer(env.call_id(), {answer->status_code(), answer->status_message()}, {});
        else
            config.on_answer(env.call_id(), {}, std::move(*answer->mutable_payload()));
    }

    void handle_push(const Envelope& env) {
        rpc::UpdateHandler* handler = config.update_handler;
        if (handler == nullptr)
            return;
        if (env.has_update_hint()) {
            const wire::v1::UpdateHint& hint = env.update_hint();
            if (hint.batch_size() > send_limit()) {
                // Fetched, it would end the connection unread: refused here, said once per batch.
                if (std::exchange(refused_hint, hint.sequence()) != hint.sequence())
                    YLOG(YLogger::WARNING,
                         "Refusing configuration update {} of the daemon: its {} bytes exceed the message size "
                         "limit of {} bytes",
                         hint.sequence(), hint.batch_size(), send_limit());
                return;
            }
            rpc::UpdateHandler::Hint out;
            if (handler->update_hint(hint, out)) {
                Envelope fetch;
                fetch.mutable_update_fetch()->set_sequence(out.sequence);
                fetch.mutable_update_fetch()->set_flags(out.flags);
                std::string bytes;
                fetch.SerializeToString(&bytes);
                sock.send(bytes, ZMQ_DONTWAIT);
            }
        } else if (env.has_update_batch()) {
            handler->handle_update(env.update_batch());
        }
    }

    // Sends a call and waits for its answer. The daemon may refuse a session it does not know
    // (it restarted): then the call is made once more on a new session.
    template <typename Fill>
    Status round_trip(bool may_connect, bool time_out_ends_session, Fill fill, Envelope& reply,
                      Frames* frames) {
        // A send consumes the frames: the repeated call gets copies (shared, not duplicated).
        Frames kept;
        if (may_connect && frames != nullptr) {
            for (zeromq::msg_t& f : *frames)
                zmq_msg_copy(kept.emplace_back().get(), f.get());
        }
        for (int attempt = 0;; ++attempt) {
            if (attempt != 0 && frames != nullptr)
                *frames = std::move(kept);
            if (may_connect)
                end_session_if_dropped();
            Status status = may_connect ? ensure_connected()
                                        : (state != State::IDLE ? Status{} : Status{Status::NETWORK_ERROR,
                                                                                     "Not connected to the daemon"});
            if (!status.ok())
                return status;
            rejected = false;
            handle_input(MAX_INPUT_PER_OPERATION);
            if (state == State::IDLE) {
                if (attempt == 0 && may_connect && std::exchange(rejected, false))
                    continue;
                return lost_status();
            }
            Envelope request;
            request.set_call_id(next_call_id++);
            fill(request);
            status = send(request, frames);
            if (status.ok())
                status = await(request.call_id(), reply, frames, time_out_ends_session);
            if (std::exchange(rejected, false)) {
                if (attempt == 0 && may_connect)
                    continue;
                return status.ok() ? lost_status() : status;
            }
            if (status.ok() && connected())
                confirmed();
            return status;
        }
    }

    static void fill_call(Envelope& env, uint32_t method_id, const std::string& request) {
        wire::v1::RpcRequest* rpc = env.mutable_rpc_request();
        rpc->set_method_id(method_id);
        rpc->set_payload(request);
        rpc->set_call_type(wire::v1::RpcRequest::CALL_TYPE_CALL);
    }

    Status call(bool may_connect, uint32_t method_id, const std::string& request, std::string& response,
                Frames* frames) {
        Envelope reply;
        // A handshake step (pre_call) that times out ends the attempt; a call keeps the session.
        Status status = round_trip(
            may_connect, !may_connect, [&](Envelope& env) { fill_call(env, method_id, request); }, reply, frames);
        if (!status.ok())
            return status;
        if (!reply.has_rpc_response())
            return {Status::INTERNAL, "Unexpected answer to a call"};
        wire::v1::RpcResponse* answer = reply.mutable_rpc_response();
        if (answer->status_code() != Status::OK)
            return {answer->status_code(), answer->status_message()};
        response = std::move(*answer->mutable_payload());
        return {};
    }

    Status typed_call(bool may_connect, uint32_t method_id, const google::protobuf::MessageLite& request,
                      google::protobuf::MessageLite& response, Frames* frames) {
        std::string in;
        if (!request.SerializeToString(&in))
            return {Status::INTERNAL, "Failed to serialize request"};
        std::string out;
        Status status = call(may_connect, method_id, in, out, frames);
        if (status.ok() && !response.ParseFromString(out))
            return {Status::INTERNAL, "Failed to parse response"};
        return status;
    }

    // A session ends with its connection: the next message goes to a new session, never under
    // the old one to a daemon that may not have given it.
    void end_session_if_dropped() {
        if (state == State::IDLE || in_connect)
            return;
        read_monitor();
        if (std::exchange(connection_dropped, false))
            lose({Status::NETWORK_ERROR, "The connection to the daemon dropped"});
    }

    // Operations that wait for no answer: a Reject seen before the send ends the session, and
    // the send then goes to a new one.
    Status prepare_one_way() {
        handle_input(MAX_INPUT_PER_OPERATION);
        rejected = false;
        end_session_if_dropped();
        return ensure_connected();
    }
};

Client::Client(ClientConfig config) : impl_(std::make_unique<Impl>(*this, std::move(config))) {}

Client::~Client() { reset(); }

void Client::set_timeouts(uint32_t reply_timeout_ms, uint32_t send_timeout_ms) {
    Impl& d = *impl_;
    d.config.reply_timeout_ms = reply_timeout_ms;
    if (d.config.send_timeout_ms != send_timeout_ms && d.sock)
        d.sock.set(ZMQ_SNDTIMEO, static_cast<int>(send_timeout_ms));
    d.config.send_timeout_ms = send_timeout_ms;
}

Status Client::call(uint32_t method_id, const std::string& request, std::string& response, Frames* frames) {
    return impl_->call(true, method_id, request, response, frames);
}

Status Client::call(uint32_t method_id, const google::protobuf::MessageLite& request,
                    google::protobuf::MessageLite& response, Frames* frames) {
    return impl_->typed_call(true, method_id, request, response, frames);
}

Status Client::pre_call(uint32_t method_id, const std::string& request, std::string& response,
                        Frames* frames) {
    return impl_->call(false, method_id, request, response, frames);
}

Status Client::pre_call(uint32_t method_id, const google::protobuf::MessageLite& request,
                        google::protobuf::MessageLite& response, Frames* frames) {
    return impl_->typed_call(false, method_id, request, response, frames);
}

Status Client::notify(wire::v1::Envelope&& envelope, Frames&& frames, bool may_wait) {
    Impl& d = *impl_;
    const bool in_session = d.state != Impl::State::IDLE;
    const uint64_t ended = d.sessions_ended;
    Status status = d.prepare_one_way();
    if (!status.ok())
        return status;
    if (in_session && d.sessions_ended != ended)
        return Impl::lost_status();
    envelope.set_call_id(0);
    Frames owned = std::move(frames);
    return d.send(envelope, &owned, may_wait, true);
}

Status Client::start_call(uint32_t method_id, const google::protobuf::MessageLite& request, uint64_t& call_id) {
    Impl& d = *impl_;
    std::string payload;
    if (!request.SerializeToString(&payload))
        return {Status::INTERNAL, "Failed to serialize request"};
    Status status = d.prepare_one_way();
    if (!status.ok())
        return status;
    Envelope envelope;
    envelope.set_call_id(d.next_call_id++);
    Impl::fill_call(envelope, method_id, payload);
    status = d.send(envelope, nullptr, true, true);
    if (status.ok())
        call_id = envelope.call_id();
    return status;
}

void Client::handle_input(size_t max_messages) { impl_->handle_input(max_messages); }

void* Client::socket_handle() const { return impl_->sock.handle(); }

void* Client::monitor_handle() const { return impl_->monitor.handle(); }

PeerState Client::peer_state() const { return impl_->peer; }

Status Client::ping() {
    Envelope reply;
    Status status = impl_->round_trip(true, true, [](Envelope& env) { env.mutable_ping(); }, reply, nullptr);
    if (status.ok() && !reply.has_pong())
        return {Status::INTERNAL, "Unexpected answer to a ping"};
    return status;
}

Status Client::connect() { return impl_->prepare_one_way(); }

void Client::reset() {
    Impl& d = *impl_;
    if (!d.sock)
        return;
    if (d.state != Impl::State::IDLE) {
        Envelope bye;
        bye.mutable_goodbye();
        std::string bytes;
        bye.SerializeToString(&bytes);
        d.sock.send(bytes, ZMQ_DONTWAIT);
    }
    d.end_session(false);
    d.close_socket();
}

uint32_t Client::api_version() const { return impl_->api_version; }

uint32_t Client::peer_size_limit() const { return impl_->peer_size_limit; }

bool Client::connected() const { return impl_->connected(); }

const ClientConfig& Client::config() const { return impl_->config; }

}  // namespace pallix::transport
