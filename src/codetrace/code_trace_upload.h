#pragma once
// The code-trace messages to the daemon: CT_REQUESTED, and the upload of a trace (a header, then
// the trace and its additional data, whose bytes travel as extra frames of at most 4 MiB).
#include <cstddef>
#include <cstdint>

#include "codetrace/code_trace_request.h"
#include "pallix/rpc/Status.h"
#include "pallix/transport/Client.h"

namespace NorvPHP::rpc {
class Queue;
}

namespace CT {

inline constexpr size_t kUploadFrameSize = 4194304;
// Header field that is always 1.
inline constexpr uint32_t kTraceFormatVersion = 1;

uint32_t upload_frame_count(size_t size);
// The bytes cut into consecutive frames of kUploadFrameSize, the last one shorter.
pallix::transport::Frames upload_frames(const uint8_t* data, size_t size);

pallix::rpc::Status send_trace_requested(NorvPHP::rpc::Queue& queue, uint64_t token, Reason reason);

}  // namespace CT
