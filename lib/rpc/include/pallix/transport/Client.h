#pragma once
// The transport client: one DEALER connection to the daemon that carries calls, one-way
// notifications, pings and the daemon's configuration pushes (the wire is described in
// lib/rpc/WIRE.md). Not thread-safe: one thread uses a client at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pallix/rpc/Status.h"
#include "pallix/rpc/UpdateHandler.h"
#include "pallix/wire/v1/wire.pb.h"
#include "pallix/zeromq.h"

namespace google::protobuf {
class MessageLite;
}

namespace pallix::transport {

// Extra frames that travel after an envelope in the same message.
using Frames = std::vector<zeromq::msg_t>;

class Client;
using Callback = std::function<rpc::Status(Client&)>;

// The norv-rpc API version this library speaks, and the default size limit of a message.
inline constexpr uint32_t API_VERSION = 20260313;
inline constexpr uint32_t DEFAULT_SIZE_LIMIT = 4194304;

// What the socket monitor last said of the connection to the daemon: being made (at first, and
// again after a loss), up, or refused (nothing listens at the endpoint now).
enum class PeerState { CONNECTING, UP, REFUSED };

// The answer to a call started with Client::start_call().
using AnswerHandler = std::function<void(uint64_t call_id, rpc::Status status, std::string&& payload)>;

struct ClientConfig {
    zeromq::ctx context;
    // Given to the daemon at connect; it names this client in the daemon's records.
    std::string client_name;
    std::string endpoint;
    std::vector<uint32_t> api_versions{API_VERSION};
    std::vector<uint32_t> capabilities;
    // The largest message (envelope plus extra frames, in bytes) sent or accepted; a peer that
    // sends a larger frame is cut off by ZeroMQ before the frame is allocated.
    uint32_t size_limit = DEFAULT_SIZE_LIMIT;
    // First time-out: the longest wait for an answer (connect handshake, call, ping). A call
    // that times out keeps the connection (its late answer is dropped); a ping or handshake
    // that times out ends it.
    uint32_t reply_timeout_ms = 2000;
    // Second time-out: the longest a send may wait for the connection to take it; with
    // the daemon down, connecting fails after this time.
    uint32_t send_timeout_ms = 2000;
    // Messages the connection may hold on their way to the daemon before a send waits (or a
    // one-way send that may not wait is refused); 0: ZeroMQ's default (1000).
    int send_high_water_mark = 0;
    // After a failed attempt to connect (no answer, refused handshake or Login, Reject) the
    // next attempt waits, from the first bound doubling up to the second; operations in
    // between fail at once with the last failure. An answered call or ping resets it.
    uint32_t backoff_initial_ms = 100;
    uint32_t backoff_max_ms = 5000;
    // Run after each new connection, in order; the first failure drops the connection.
    std::vector<Callback> on_connect;
    // Run after the on-connect callbacks succeeded; a failure is logged and keeps the
    // connection.
    std::vector<Callback> on_ready;
    // Run when an established connection is lost (not on reset()).
    std::vector<Callback> on_disconnect;
    // Not owned; may be null. Receives the pushes that arrive during any operation.
    rpc::UpdateHandler* update_handler = nullptr;
    // Receives the answers to calls started with start_call(), during any operation.
    AnswerHandler on_answer;
    // Told whenever the monitor's word on the connection changes, during any operation or
    // handle_input().
    std::function<void(PeerState)> on_peer;
};

class Client {
public:
    explicit Client(ClientConfig config);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Request and response. Connects first when there is no connection. frames, when given,
    // are sent after the request and replaced by the frames that follow the answer.
    rpc::Status call(uint32_t method_id, const std::string& request, std::string& response,
                     Frames* frames = nullptr);
    // Typed form: serialises (9 "Failed to serialize request"), calls, and on success parses
    // the answer (9 "Failed to parse response").
    rpc::Status call(uint32_t method_id, const google::protobuf::MessageLite& request,
                     google::protobuf::MessageLite& response, Frames* frames = nullptr);
    // The same on the connection being made, for on-connect callbacks: never connects.
    rpc::Status pre_call(uint32_t method_id, const std::string& request, std::string& response,
                         Frames* frames = nullptr);
    rpc::Status pre_call(uint32_t method_id, const google::protobuf::MessageLite& request,
                         google::protobuf::MessageLite& response, Frames* frames = nullptr);
    // One-way send of an envelope followed by its frames; nothing is awaited. With may_wait
    // false, a message that a live connection cannot take now (the daemon reads slower than it
    // is sent to) is refused with status 8 and the session stays. A message meant for a session
    // that ends before it goes (the daemon refused the session, or its connection dropped) is not
    // sent to the next one, which is made all the same: what it carries was given in the old one.
    rpc::Status notify(wire::v1::Envelope&& envelope, Frames&& frames = {}, bool may_wait = true);
    rpc::Status ping();
    // Makes the connection now (handshake and on-connect callbacks) when there is none, as the
    // first operation would; with one, does nothing.
    rpc::Status connect();
    // Sends a call without waiting: its answer goes to the configuration's on_answer during a
    // later operation or handle_input(). Connects first when there is no connection. A live
    // connection that stays full refuses it with status 8 and keeps the session, as notify().
    rpc::Status start_call(uint32_t method_id, const google::protobuf::MessageLite& request,
                           uint64_t& call_id);
    // Handles at most max_messages of what the daemon sent (answers, pushes); never waits.
    void handle_input(size_t max_messages);
    // The ZeroMQ socket, for polling together with other sockets; null before the first use.
    void* socket_handle() const;
    // The socket monitor's end, for polling beside the socket (its events are taken by
    // handle_input()); null before the first use.
    void* monitor_handle() const;
    // The monitor's last word on the connection. While it is REFUSED, sends fail at once instead
    // of after the send time-out.
    PeerState peer_state() const;
    // Ends the connection (the daemon is told); the next operation connects again.
    void reset();
    // Replaces the two time-outs for the operations that follow (connecting included); config()
    // shows the values in force. A caller that shares the client puts the earlier ones back.
    void set_timeouts(uint32_t reply_timeout_ms, uint32_t send_timeout_ms);

    // The API version agreed at connect; 0 while there is no connection.
    uint32_t api_version() const;
    // The largest message the daemon said at connect that it takes; 0 while there is no
    // connection or when it did not say. Larger messages are refused before they are sent.
    uint32_t peer_size_limit() const;
    bool connected() const;
    const ClientConfig& config() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pallix::transport
