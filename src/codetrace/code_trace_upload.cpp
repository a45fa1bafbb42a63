/*
 * Packs a finished trace for the daemon and hands it to the process's rpc queue. A request's
 * report() finds the queue and queue_whole() builds the unit: a header notification, the trace
 * records, then the additional data. The size limit is applied before the unit is opened, because
 * the header announces the final sizes. Records may be cut to fit, while additional data that is
 * too large stops the whole trace. A separate helper only notifies that a trace was requested,
 * with no trace content.
 */
#include "codetrace/code_trace_upload.h"

#include <algorithm>
#include <string_view>

#include "YLogEpisode.h"
#include "YLogger.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "queue/lib/norvphp_rpc_send.h"
#include "pallix/rpc/codetrace/v1/codetrace.rpc.h"

namespace CT {

namespace ct_v1 = pallix::rpc::codetrace::v1;
using CodetraceStub = ct_v1::AsyncCodetraceServiceStub<NorvPHP::rpc::Queue>;

namespace {

using NorvPHP::rpc::SendTexts;

constexpr SendTexts kHeaderTexts{"Failed to send CT_HEADER : no norv-rpc queue", "Failed to send CT_HEADER : {}"};
constexpr SendTexts kDataTexts{"Failed to upload CT_DATA : no norv-rpc queue", "Failed to upload CT_DATA : {}"};
constexpr SendTexts kAddDataTexts{"Failed to upload CT_ADD_DATA : no norv-rpc queue",
                                  "Failed to upload CT_ADD_DATA : {}"};
// The header and the two uploads: the daemon takes a trace only whole.
constexpr uint32_t kTraceMessages = 3;
// Room for an upload's envelope beside its bytes, within the message size limit.
constexpr size_t kUploadEnvelopeRoom = 4096;
// Traces in a row that fit the daemon's limit before a cutting episode is said to end.
constexpr uint32_t kCalmTraces = 16;

// Traces cut to the daemon's message size limit, and traces refused; request thread only.
YLogEpisode cut_traces;

// The bytes of the trace that are sent: all of them, or the whole records that fit the limit
// (the trace is then marked as cut, as one that filled its buffer).
size_t trace_bytes_within(const MemBuf::Buffer& buffer, size_t room, bool& cut) {
    // A trace of exactly room bytes still goes out in full; only a larger one is cut.
    cut = buffer.used() > room;
    if (!cut) {
        if (const uint64_t count = cut_traces.calm_turn(kCalmTraces))
            YLOG(YLogger::WARNING, "Code Traces fit the Pallix daemon's message size limit again; {} were cut", count);
        return buffer.used();
    }
    // The cut falls on a record boundary: with room for 5904 bytes and records ending at 5880 and
    // 5930, 5880 bytes are kept.
    const size_t kept = whole_records_within(buffer.base(), buffer.used(), room);
    if (cut_traces.occurred())
        YLOG(YLogger::WARNING,
             "Code Trace of {} bytes cut to {} bytes to fit the Pallix daemon's message size limit of {} bytes; "
             "later cuts are counted",
             buffer.used(), kept, room + kUploadEnvelopeRoom);
    return kept;
}

// Shifts the value by one, so a Reason of 0 goes out as 1. Both enums must keep the same order,
// since the cast checks nothing.
ct_v1::Reason wire_reason(Reason reason) { return static_cast<ct_v1::Reason>(static_cast<int>(reason) + 1); }

// The client and stub live only for this call, so send must not keep a reference to the stub after
// it returns.
template <typename Send>
pallix::rpc::Status with_stub(NorvPHP::rpc::Queue& queue, Send&& send) {
    pallix::transport::AsyncClient<NorvPHP::rpc::Queue> client(queue);
    CodetraceStub stub(client);
    return send(stub);
}

// The message announces the size and frame count, and both come from the same size as the frames,
// so they agree. Calling mutable_add_data() or mutable_data() is enough to select the kind of
// upload; the returned object is left as it is.
pallix::rpc::Status upload(NorvPHP::rpc::Queue& queue, uint64_t token, const uint8_t* data, size_t size,
                           bool add_data) {
    ct_v1::UploadRequest message;
    message.set_size(static_cast<uint32_t>(size));
    message.set_frame_count(upload_frame_count(size));
    if (add_data)
        message.mutable_add_data();
    else
        message.mutable_data();
    return with_stub(queue, [&](CodetraceStub& stub) { return stub.Upload(token, message, upload_frames(data, size)); });
}

}  // namespace

// Rounds up: one byte more than a full frame gives 2, and a size of 0 gives 0, matching the empty
// list from upload_frames().
uint32_t upload_frame_count(size_t size) {
    return static_cast<uint32_t>((size + kUploadFrameSize - 1) / kUploadFrameSize);
}

pallix::transport::Frames upload_frames(const uint8_t* data, size_t size) {
    pallix::transport::Frames frames;
    frames.reserve(upload_frame_count(size));
    for (size_t at = 0; at < size; at += kUploadFrameSize) {
        // The last frame carries the remainder and may be shorter than the others.
        const size_t n = std::min(kUploadFrameSize, size - at);
        frames.emplace_back(std::string_view(reinterpret_cast<const char*>(data + at), n));
    }
    return frames;
}

pallix::rpc::Status send_trace_requested(NorvPHP::rpc::Queue& queue, uint64_t token, Reason reason) {
    ct_v1::NotifyRequest message;
    message.mutable_request()->set_reason(wire_reason(reason));
    return with_stub(queue, [&](CodetraceStub& stub) { return stub.Notify(token, message); });
}

bool Request::report() {
    if (shared_)
        shared_->last_trace_time = request_.start_time();
    NorvPHP::rpc::Queue* queue = NorvPHP::rpc::Queue::instance();
    if (queue == nullptr || !queue->initialised())
        return false;
    const bool queued = queue_whole(*queue);
    // Both outcomes are counted, but only once an initialised queue was found.
    queue->count_trace(queued);
    return queued;
}

bool Request::queue_whole(NorvPHP::rpc::Queue& queue) {
    // A ring without room for the whole trace takes none of it.
    if (!NorvPHP::rpc::room_for_event(kHeaderTexts, kTraceMessages))
        return false;
    const size_t limit = queue.message_size_limit();
    // A limit of 10000 leaves 5904 bytes; at 4096 or below the result is 0 instead of wrapping
    // around as an unsigned value.
    const size_t room = limit > kUploadEnvelopeRoom ? limit - kUploadEnvelopeRoom : 0;
    bool cut = false;
    const size_t trace_size = trace_bytes_within(buffer_, room, cut);
    YLOG(YLogger::DEBUG, "Code Trace additional data {} bytes", add_data_.size());
    if (add_data_.dropped() != 0)
        YLOG(YLogger::WARNING,
             "Code Trace additional data full at {} bytes: {} references of the trace left without the name they stand for",
             add_data_.size(), add_data_.dropped());
    // Refused before begin_unit(), so there is no unit to close on this path.
    if (add_data_.size() > room) {
        if (cut_traces.occurred())
            YLOG(YLogger::WARNING,
                 "Code Trace additional data of {} bytes exceeds the Pallix daemon's message size limit of {} bytes; "
                 "the trace is not sent",
                 add_data_.size(), limit);
        return false;
    }
    ct_v1::NotifyRequest notify;
    ct_v1::Header* header = notify.mutable_header();
    header->mutable_request()->set_reason(wire_reason(reason_));
    // A full buffer and a cut to the limit set the same flag, so the header does not tell them
    // apart.
    header->set_flags(overflowed_ || cut ? 4u : 0u);
    header->set_format_version(kTraceFormatVersion);
    header->set_php_api(ZEND_MODULE_API_NO);
    header->set_trace_size(static_cast<uint32_t>(trace_size));
    // An address in this process, sent as a plain number.
    header->set_trace_base(reinterpret_cast<uintptr_t>(buffer_.base()));
    header->set_add_data_base(add_data_.base());
    header->set_add_data_size(static_cast<uint32_t>(add_data_.size()));
    // The byte count covers the two payloads, not the header message or the envelopes.
    if (!queue.begin_unit(kTraceMessages, trace_size + add_data_.size()))
        return NorvPHP::rpc::note_send(kHeaderTexts, {pallix::rpc::Status::RESOURCE_EXHAUSTED, "norv-rpc queue full"},
                                       queue);
    // The && chain keeps the order and stops at the first failure, so no later message follows one
    // that was not queued.
    const bool sent =
        NorvPHP::rpc::note_send(kHeaderTexts,
                                with_stub(queue, [&](CodetraceStub& stub) { return stub.Notify(token_, notify); }),
                                queue) &&
        NorvPHP::rpc::note_send(kDataTexts, upload(queue, token_, buffer_.base(), trace_size, false), queue) &&
        NorvPHP::rpc::note_send(kAddDataTexts, upload(queue, token_, add_data_.data(), add_data_.size(), true),
                                queue);
    // Reached after a failed send as well, so every unit that was begun is ended.
    queue.end_unit();
    if (sent)
        YLOG(YLogger::DEBUG, "Code Trace sent");
    return sent;
}

}  // namespace CT
