#pragma once
// The transport client: one DEALER connection to the daemon that carries calls, one-way
// notifications, pings and the daemon's configuration pushes (the wire is described in
// lib/rpc/WIRE.md). Not thread-safe: one thread uses a client at a time.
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

inline constexpr uint32_t API_VERSION = 20260313;

struct ClientConfig {
    zeromq::ctx context;
    // Given to the daemon at connect; it names this client in the daemon's records.
    std::string client_name;
    std::string endpoint;
    std::vector<uint32_t> api_versions{API_VERSION};
    std::vector<uint32_t> capabilities;
    // The largest message (envelope plus extra frames, in bytes) sent or accepted.
    uint32_t size_limit = 4194304;
    // First time-out: the longest wait for an answer (connect handshake, call, ping).
    uint32_t reply_timeout_ms = 2000;
    // Second time-out: the longest a send may wait for the connection to take it; with
    // the daemon down, connecting fails after this time.
    uint32_t send_timeout_ms = 2000;
    // Run after each new connection, in order; the first failure drops the connection.
    std::vector<Callback> on_connect;
    // Run after the on-connect callbacks succeeded; a failure is logged and keeps the
    // connection.
    std::vector<Callback> on_ready;
    // Run when an established connection is lost (not on reset()).
    std::vector<Callback> on_disconnect;
    // Not owned; may be null. Receives the pushes that arrive during any operation.
    rpc::UpdateHandler* update_handler = nullptr;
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
    // One-way send of an envelope followed by its frames; nothing is awaited.
    rpc::Status notify(wire::v1::Envelope&& envelope, Frames&& frames = {});
    rpc::Status ping();
    // Ends the connection (the daemon is told); the next operation connects again.
    void reset();

    // The API version agreed at connect; 0 while there is no connection.
    uint32_t api_version() const;
    bool connected() const;
    const ClientConfig& config() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pallix::transport
