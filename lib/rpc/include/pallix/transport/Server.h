#pragma once
// The daemon side of the wire: a ROUTER socket that answers the connection handshake and
// pings itself and hands every RPC request and update fetch to its owner.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pallix/rpc/Status.h"
#include "pallix/transport/Client.h"
#include "pallix/wire/v1/wire.pb.h"
#include "pallix/zeromq.h"

namespace pallix::transport {

struct ServerConfig {
    zeromq::ctx context;
    std::string endpoint;
    // The largest message accepted or sent; a peer's own smaller limit applies to it.
    uint32_t size_limit = DEFAULT_SIZE_LIMIT;
    std::vector<uint32_t> api_versions{API_VERSION};
};

struct Peer {
    std::string identity;
    // The client name given at connect.
    std::string name;
    uint32_t api_version = 0;
    uint32_t size_limit = 0;
};

struct Incoming {
    std::string identity;
    // Null when the sender never connected to this server (it was told to connect again).
    const Peer* peer = nullptr;
    wire::v1::Envelope envelope;
    Frames frames;
};

class Server {
public:
    explicit Server(ServerConfig config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    rpc::Status start();
    const std::string& endpoint() const { return config_.endpoint; }

    // Waits up to timeout_ms for a message. Returns true with `in` filled for an RPC request
    // (a call must then get reply()) or an update fetch; everything else is handled here:
    // handshakes, pings, goodbyes, malformed and oversized messages.
    bool receive(Incoming& in, long timeout_ms);

    // Answers a call; an answer beyond the size limit becomes 9 "Message exceeds size limit".
    rpc::Status reply(const std::string& identity, uint64_t call_id, const rpc::Status& status,
                      const std::string& payload, Frames&& frames = {});
    // Sends a push (call id 0) to one peer; a peer that is gone is forgotten.
    rpc::Status push(const std::string& identity, const wire::v1::Envelope& envelope);
    // Sends one frame as it is, past every check: for a test peer that misbehaves on purpose.
    rpc::Status push_raw(const std::string& identity, std::string_view frame);

    const std::map<std::string, Peer>& peers() const { return peers_; }

private:
    rpc::Status send(const std::string& identity, const wire::v1::Envelope& envelope, Frames* frames);
    void hello(const std::string& identity, const wire::v1::Envelope& envelope);
    void reject(const std::string& identity, uint64_t call_id);

    ServerConfig config_;
    zeromq::socket sock_;
    std::map<std::string, Peer> peers_;
};

}  // namespace pallix::transport
