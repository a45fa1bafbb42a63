#pragma once
// Keeps the code traces that arrive: a header notification, then the trace's upload, then its
// additional data's, all from one peer under one request reference. A complete trace is written
// as files into the trace directory. Traces waiting for their uploads are bounded in number;
// the oldest is dropped (and said so) when one more arrives.
#include <cstdint>
#include <list>
#include <string>

#include <google/protobuf/message.h>

#include "TraceFiles.h"
#include "pallix/rpc/Registry.h"
#include "pallix/rpc/Status.h"
#include "pallix/transport/Server.h"

namespace pallix::devd {

class TraceStore {
public:
    static constexpr size_t MAX_PENDING = 16;

    // No directory: traces are only recorded with the other messages.
    explicit TraceStore(std::string dir) : dir_(std::move(dir)) {}

    // Makes sure the directory exists.
    rpc::Status open();
    // Takes every codetrace Notify and Upload; other methods are ignored.
    void take(const transport::Incoming& in, const rpc::MethodInfo& method, const google::protobuf::Message& request);
    uint64_t stored() const { return stored_; }
    // At exit: says how many traces never got all their uploads.
    void close() const;

private:
    struct Pending {
        std::string key;
        uint64_t request = 0;
        StoredTrace trace;
        bool has_trace = false;
    };

    void header(const std::string& key, uint64_t request, const rpc::codetrace::v1::Header& header);
    void upload(const std::string& key, const rpc::codetrace::v1::UploadRequest& upload,
                const transport::Frames& frames);
    std::list<Pending>::iterator find(const std::string& key);

    std::string dir_;
    std::list<Pending> pending_;
    uint64_t stored_ = 0;
};

}  // namespace pallix::devd
