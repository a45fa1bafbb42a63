#pragma once
// What client and server share of the wire: one multipart message is an Envelope frame
// followed by extra frames (the server sees the peer's identity frame first).
#include <climits>
#include <cstddef>
#include <string>

#include "pallix/rpc/Status.h"
#include "pallix/transport/Client.h"
#include "pallix/wire/v1/wire.pb.h"
#include "pallix/zeromq.h"

namespace pallix::transport::framing {

// No socket keeps a process waiting at exit for longer than this.
inline constexpr int LINGER_MS = 100;
// How far beyond its size limit the server still reads a frame, to answer that it is too large.
inline constexpr int64_t OVERSIZE_ANSWERED = 1 << 20;

inline rpc::Status size_exceeded() { return {rpc::Status::INTERNAL, "Message exceeds size limit"}; }

struct Message {
    std::string identity;
    pallix::wire::v1::Envelope envelope;
    Frames frames;
    // Bytes of the envelope frame and the extra frames.
    size_t size = 0;
    bool parsed = false;
};

// Receives one whole multipart message (without waiting: call after a successful poll).
// False on a socket error; a message that is not an envelope comes back with parsed false.
inline bool receive(zeromq::socket& sock, Message& out, bool with_identity) {
    out = Message{};
    zeromq::msg_t frame;
    if (with_identity) {
        if (sock.recv(frame, ZMQ_DONTWAIT) != 0)
            return false;
        out.identity.assign(frame.view());
        if (!frame.more())
            return true;
    }
    if (sock.recv(frame, ZMQ_DONTWAIT) != 0)
        return false;
    out.size = frame.size();
    // protobuf takes an int size: a larger frame is not an envelope, never a negative size.
    out.parsed = frame.size() <= static_cast<size_t>(INT_MAX) &&
                 out.envelope.ParseFromArray(frame.data(), static_cast<int>(frame.size()));
    for (bool more = frame.more(); more;) {
        zeromq::msg_t extra;
        if (sock.recv(extra, ZMQ_DONTWAIT) != 0)
            return false;
        out.size += extra.size();
        more = extra.more();
        out.frames.push_back(std::move(extra));
    }
    return true;
}

}  // namespace pallix::transport::framing
