/*
 * Collects code traces that arrive as separate messages and writes each out once it is complete. A
 * header opens a pending entry, the trace upload must follow, and the additional data upload
 * finishes the entry and stores the files. Entries are matched by sender identity and request
 * number, and are kept in arrival order so that the oldest can be dropped. An empty directory name
 * turns storing off.
 */
#include "TraceStore.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <fmt/format.h>

#include "YLogger.h"
#include "pallix/rpc/codetrace/v1/codetrace.rpc.h"

namespace pallix::devd {

namespace ct = rpc::codetrace::v1;

rpc::Status TraceStore::open() {
    if (dir_.empty())
        return {};
    // An existing path is accepted here, but it might be a plain file, hence the stat below. Only
    // the last path component is created, so the parent must exist.
    if (::mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST)
        return {rpc::Status::INTERNAL, fmt::format("Failed to create trace directory '{}': {}", dir_,
                                                   std::strerror(errno))};
    struct stat st {};
    if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {rpc::Status::INTERNAL, fmt::format("Trace directory '{}' is not a directory", dir_)};
    YLOG(YLogger::INFO, "Storing code traces in {}", dir_);
    return {};
}

void TraceStore::take(const transport::Incoming& in, const rpc::MethodInfo& method,
                      const google::protobuf::Message& request) {
    if (dir_.empty())
        return;
    const wire::v1::RpcRequest& rpc = in.envelope.rpc_request();
    // The daemon's request id is preferred, with the local token as the fallback. The identity in
    // the key keeps equal numbers from different senders apart.
    uint64_t ref = rpc.has_daemon_request_id() ? rpc.daemon_request_id() : rpc.local_request_token();
    std::string key = fmt::format("{}/{}", in.identity, ref);
    // The method id is what makes the static_cast to the request type valid. Other methods are
    // ignored.
    if (method.id == ct::CodetraceService::Notify_method_id) {
        const auto& notify = static_cast<const ct::NotifyRequest&>(request);
        if (notify.has_header())
            header(key, ref, notify.header());
    } else if (method.id == ct::CodetraceService::Upload_method_id) {
        upload(key, static_cast<const ct::UploadRequest&>(request), in.frames);
    }
}

void TraceStore::close() const {
    if (!pending_.empty())
        YLOG(YLogger::WARNING, "{} code traces were left incomplete at exit, the first of request {}",
             pending_.size(), pending_.front().request);
}

std::list<TraceStore::Pending>::iterator TraceStore::find(const std::string& key) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->key == key)
            return it;
    }
    return pending_.end();
}

void TraceStore::header(const std::string& key, uint64_t request, const ct::Header& h) {
    auto old = find(key);
    if (old != pending_.end()) {
        YLOG(YLogger::WARNING, "Code trace of request {} replaced before its uploads were complete", request);
        pending_.erase(old);
    }
    // This runs after a replaced entry has been removed, so a replacement does not push out
    // another request's trace. Dropping one before adding one keeps the list within MAX_PENDING.
    if (pending_.size() >= MAX_PENDING) {
        YLOG(YLogger::WARNING, "{} code traces wait for their uploads; dropping the oldest, of request {}",
             pending_.size(), pending_.front().request);
        pending_.pop_front();
    }
    Pending p;
    p.key = key;
    p.request = request;
    p.trace.header = h;
    pending_.push_back(std::move(p));
}

void TraceStore::upload(const std::string& key, const ct::UploadRequest& u, const transport::Frames& frames) {
    auto it = find(key);
    if (it == pending_.end()) {
        YLOG(YLogger::WARNING, "Code trace upload without its header; dropped");
        return;
    }
    bool is_trace = u.has_data();
    // An upload of neither kind is ignored and the entry goes on waiting, whereas a mismatch below
    // discards the whole trace.
    if (!is_trace && !u.has_add_data()) {
        YLOG(YLogger::WARNING, "Code trace upload of request {} says neither trace nor additional data", it->request);
        return;
    }
    size_t size = 0;
    for (const zeromq::msg_t& f : frames)
        size += f.size();
    const ct::Header& h = it->trace.header;
    uint64_t announced = is_trace ? h.trace_size() : h.add_data_size();
    // The received size must agree with both the upload message and the header. The last test
    // enforces order: the trace is taken only while has_trace is false, additional data only once
    // it is true, so a repeated trace or early additional data drops the entry.
    if (frames.size() != u.frame_count() || size != u.size() || size != announced || is_trace == it->has_trace) {
        YLOG(YLogger::WARNING,
             "Code trace of request {} dropped: {} upload of {} bytes in {} frames does not match what was announced",
             it->request, is_trace ? "trace" : "additional data", size, frames.size());
        pending_.erase(it);
        return;
    }
    std::string& bytes = is_trace ? it->trace.trace : it->trace.add_data;
    bytes.reserve(size);
    for (const zeromq::msg_t& f : frames)
        bytes.append(f.view());
    if (is_trace) {
        it->has_trace = true;
        return;
    }
    // The number is used up even if writing fails. With 7 as the new count and request 42, the
    // name is trace-000007-r42.
    std::string stem = fmt::format("{}/trace-{:06}-r{}", dir_, ++stored_, it->request);
    std::string error;
    if (write_trace_files(stem, it->trace, error))
        YLOG(YLogger::INFO, "Stored code trace of request {} as {}.trace", it->request, stem);
    else
        YLOG(YLogger::ERROR, "Failed to store the code trace of request {}: {}", it->request, error);
    // The entry goes whether or not the files were written, so a failed store is not tried again.
    pending_.erase(it);
}

}  // namespace pallix::devd
