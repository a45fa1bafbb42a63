/*
 * Runs the server end of a ZeroMQ ROUTER socket and keeps one session per client in peers_, keyed
 * by the client's routing identity. start() has to succeed before messages can flow. receive()
 * then takes at most one message per call, deals with greetings, goodbyes and pings itself, and
 * hands only requests and update fetches to the caller. hello() creates the session and its size
 * limit, which send() later looks up for replies and pushes. Sessions end on a goodbye or when
 * send() finds the client unreachable.
 */
#include "pallix/transport/Server.h"

#include <algorithm>
#include <sys/stat.h>

#include "Wire.h"
#include "YLogger.h"

namespace pallix::transport {

using rpc::Status;
using wire::v1::Envelope;

Server::Server(ServerConfig config) : config_(std::move(config)) {}

Server::~Server() = default;

Status Server::start() {
    sock_ = zeromq::socket(config_.context, ZMQ_ROUTER);
    if (!sock_)
        return {Status::INTERNAL, "Failed to create the server socket: " + sock_.error_text()};
    sock_.set(ZMQ_LINGER, framing::LINGER_MS);
    // Bounds the wait in a blocked send, which then fails instead of hanging the calling thread.
    sock_.set(ZMQ_SNDTIMEO, framing::LINGER_MS);
    // A send to a peer that is gone fails instead of vanishing.
    sock_.set(ZMQ_ROUTER_MANDATORY, 1);
    // A peer that sends a frame far beyond the limit is cut off before the frame is allocated;
    // one a little beyond it is still answered "Message exceeds size limit".
    sock_.set_int64(ZMQ_MAXMSGSIZE, int64_t{config_.size_limit} + framing::OVERSIZE_ANSWERED);
    // An ipc:// endpoint is a socket file: only the daemon's user and group may connect to it.
    const bool ipc = config_.endpoint.rfind("ipc://", 0) == 0;
    // Mask 0117 turns a socket file mode of 0777 into 0660. The umask belongs to the whole
    // process, so it is put back right after the bind, whether or not that succeeded.
    const mode_t previous_umask = ipc ? umask(0117) : 0;
    const int bound = sock_.bind(config_.endpoint);
    if (ipc)
        umask(previous_umask);
    if (bound != 0) {
        Status status{Status::NETWORK_ERROR,
                      "Failed to listen on '" + config_.endpoint + "': " + sock_.error_text()};
        sock_.reset();
        return status;
    }
    return {};
}

// False does not mean the socket was idle: it also covers messages dropped or fully handled here.
// The caller may read `in` only after true.
bool Server::receive(Incoming& in, long timeout_ms) {
    if (sock_.poll_in(timeout_ms) <= 0)
        return false;
    framing::Message msg;
    if (!framing::receive(sock_, msg, true)) {
        YLOG(YLogger::ERROR, "Failed to receive a message: {}", sock_.error_text());
        return false;
    }
    if (!msg.parsed) {
        YLOG(YLogger::WARNING, "Dropping a malformed message ({} bytes)", msg.size);
        return false;
    }
    Envelope& env = msg.envelope;
    // The branches that add or erase sessions return early, so this iterator still holds when it
    // is used after the switch.
    auto peer = peers_.find(msg.identity);
    // Checked before the kind, so even an oversized greeting opens no session. Call id 0 marks a
    // notification, which has no call to answer.
    if (msg.size > config_.size_limit) {
        YLOG(YLogger::WARNING, "Refusing a message of {} bytes: Message exceeds size limit", msg.size);
        if (env.call_id() != 0)
            reply(msg.identity, env.call_id(), framing::size_exceeded(), {});
        return false;
    }
    switch (env.kind_case()) {
    case Envelope::kHello:
        hello(msg.identity, env);
        return false;
    case Envelope::kGoodbye:
        peers_.erase(msg.identity);
        return false;
    case Envelope::kPing:
        if (peer == peers_.end()) {
            reject(msg.identity, env.call_id());
        } else {
            Envelope pong;
            pong.set_call_id(env.call_id());
            pong.mutable_pong();
            send(msg.identity, pong, nullptr);
        }
        return false;
    case Envelope::kRpcRequest:
        if (peer == peers_.end()) {
            reject(msg.identity, env.call_id());
            // A notification is still taken: it cannot be sent again.
            if (env.call_id() != 0)
                return false;
        }
        break;
    case Envelope::kUpdateFetch:
        if (peer == peers_.end())
            return false;
        break;
    default:
        YLOG(YLogger::WARNING, "Dropping a message of unexpected kind {}", static_cast<int>(env.kind_case()));
        return false;
    }
    in.identity = std::move(msg.identity);
    // Null for a notification without a session. Otherwise it points into peers_ and must not be
    // used once a goodbye or an unreachable send has erased the entry.
    in.peer = peer == peers_.end() ? nullptr : &peer->second;
    in.envelope = std::move(msg.envelope);
    in.frames = std::move(msg.frames);
    return true;
}

void Server::hello(const std::string& identity, const Envelope& env) {
    const wire::v1::Hello& h = env.hello();
    // Picks the highest version both sides know: an offer of 1, 3, 4 against a configured 1, 2, 3
    // gives 3. Zero stands for no match.
    uint32_t version = 0;
    for (uint32_t offered : h.api_versions()) {
        if (std::find(config_.api_versions.begin(), config_.api_versions.end(), offered) !=
            config_.api_versions.end())
            version = std::max(version, offered);
    }
    Envelope answer;
    answer.set_call_id(env.call_id());
    wire::v1::HelloReply* r = answer.mutable_hello_reply();
    if (version == 0) {
        r->set_status_code(Status::INVALID_ARGUMENT);
        r->set_status_message("No common norv-rpc API version");
    } else {
        r->set_status_code(Status::OK);
        r->set_api_version(version);
        r->set_size_limit(config_.size_limit);
        // Stored before the answer goes out, so send() already applies the new limit. A repeated
        // greeting overwrites the entry.
        Peer& p = peers_[identity];
        p.identity = identity;
        p.name = h.client_name();
        p.api_version = version;
        // A client limit of 0 means none was stated. Otherwise the smaller one wins: 4096 from the
        // client against 1024 here gives 1024.
        p.size_limit = h.size_limit() != 0 ? std::min(h.size_limit(), config_.size_limit) : config_.size_limit;
        YLOG(YLogger::INFO, "Session opened by '{}' (norv-rpc API {})", p.name, version);
    }
    send(identity, answer, nullptr);
}

void Server::reject(const std::string& identity, uint64_t call_id) {
    Envelope answer;
    answer.set_call_id(call_id);
    answer.mutable_reject()->set_status_code(Status::NETWORK_ERROR);
    answer.mutable_reject()->set_status_message("Unknown connection; connect again");
    send(identity, answer, nullptr);
}

// Consumes the frames whatever the outcome. If the answer is too large, a short error with the
// same call id replaces it, so the caller isn't left waiting; an OK result may therefore mean that
// only this error was sent.
Status Server::reply(const std::string& identity, uint64_t call_id, const Status& status,
                     const std::string& payload, Frames&& frames) {
    Envelope answer;
    answer.set_call_id(call_id);
    wire::v1::RpcResponse* r = answer.mutable_rpc_response();
    r->set_status_code(status.code);
    r->set_status_message(status.message);
    r->set_payload(payload);
    Frames owned = std::move(frames);
    Status sent = send(identity, answer, &owned);
    if (sent.code == framing::size_exceeded().code && sent.message == framing::size_exceeded().message) {
        YLOG(YLogger::WARNING, "Refusing to send an answer: Message exceeds size limit");
        r->clear_payload();
        r->set_status_code(sent.code);
        r->set_status_message(sent.message);
        return send(identity, answer, nullptr);
    }
    return sent;
}

Status Server::push(const std::string& identity, const Envelope& envelope) {
    return send(identity, envelope, nullptr);
}

// Sends the bytes as they are, without the size check or session cleanup of send().
Status Server::push_raw(const std::string& identity, std::string_view frame) {
    int rc = sock_.send(identity, ZMQ_SNDMORE);
    if (rc == 0)
        rc = sock_.send(frame, 0);
    if (rc != 0)
        return {Status::NETWORK_ERROR, "Failed to send to a client: " + sock_.error_text()};
    return {};
}

// The limit covers the envelope plus its frames, not the identity. With a limit of 1000, an
// envelope of 200 and frames of 500 and 300 just pass. The check precedes the first part, so a
// refusal never leaves a multipart message half sent.
Status Server::send(const std::string& identity, const Envelope& envelope, Frames* frames) {
    auto peer = peers_.find(identity);
    size_t limit = peer != peers_.end() ? peer->second.size_limit : config_.size_limit;
    size_t size = envelope.ByteSizeLong();
    if (frames != nullptr) {
        for (const zeromq::msg_t& f : *frames)
            size += f.size();
    }
    if (size > limit)
        return framing::size_exceeded();
    std::string bytes;
    envelope.SerializeToString(&bytes);
    bool more = frames != nullptr && !frames->empty();
    // The ROUTER socket uses this first part to choose the client. Each part but the last carries
    // ZMQ_SNDMORE; the first failure stops the rest.
    int rc = sock_.send(identity, ZMQ_SNDMORE);
    if (rc == 0)
        rc = sock_.send(bytes, more ? ZMQ_SNDMORE : 0);
    for (size_t i = 0; rc == 0 && more && i < frames->size(); ++i)
        rc = sock_.send((*frames)[i], i + 1 < frames->size() ? ZMQ_SNDMORE : 0);
    if (rc != 0) {
        Status status{Status::NETWORK_ERROR, "Failed to send to a client: " + sock_.error_text()};
        // Forgetting the session means that later requests under this identity are rejected until
        // a new greeting.
        if (sock_.error() == EHOSTUNREACH)
            peers_.erase(identity);
        return status;
    }
    return {};
}

}  // namespace pallix::transport
