#pragma once
// Code tracing's per-request object: while a trace is taken it writes one record into its trace
// buffer for every engine event it follows (calls and returns, files, errors, headers, output,
// user events), in place and without allocating per call; at RSHUTDOWN it closes the trace and
// uploads it when a reason for it was recorded. CT::SharedData holds what outlives requests: the
// time of the last trace of the process and the function filter.
//
// It is the request's Tracer: other features (monitoring) ask for traces and add user events
// through it; the "dump_data" request parameter and norv_codetracing_event() use the same two.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "YTime.h"
#include "codetrace/lib/code_trace_buffer.h"
#include "codetrace/lib/code_trace_checkpoint.h"
#include "codetrace/lib/code_trace_dump.h"
#include "codetrace/code_trace_engine.h"
#include "codetrace/lib/code_trace_filter.h"
#include "core/norvphp_feature.h"
#include "core/norvphp_contracts.h"

namespace NorvPHP {
class PhpFrame;
class PhpFunction;
namespace rpc {
class Queue;
}
}  // namespace NorvPHP

namespace CT {

using Reason = NorvPHP::TraceReason;
std::string_view reason_text(Reason reason);

class SharedData final : public FilterSource {
public:
    SharedData();

    Filter& filter() { return filter_; }
    // Monotonic time of the start of the request whose trace was last uploaded; 0 before.
    YTime::Timestamp last_trace_time;

    uint32_t config_id() const override;
    YVariant config_value(std::string_view name_space, std::string_view key) const override;
    bool reset_internal_function_filters() override;

private:
    Filter filter_;
};

class Request final : public NorvPHP::Feature, public NorvPHP::Tracer {
public:
    // Bytes of a SHUTDOWN record with time and memory usage: kept free for the closing record.
    static constexpr size_t kShutdownRecordSize = 24;
    static constexpr zend_long kMinBufferSize = 524288;

    // pallix.codetracing.enable
    static bool enabled();
    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);
    // norv_codetracing_event()
    static bool register_php(int type, int module_number);

    explicit Request(NorvPHP::Request& request);
    ~Request() override;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    bool activate() override;
    bool rinit(int type, int module_number) override;
    void rshutdown(int type, int module_number) override;

    // Tracer. Monitoring asks with EVENT when a rule with a code-trace action fires; "dump_data"
    // asks with REQUEST and force.
    bool request_trace(Reason reason, bool force = false) override;
    uint32_t user_event(std::string_view text) override;
    uint32_t user_event(zend_string* text);

    bool trace_active() const { return trace_active_; }
    Reason reason() const { return reason_; }
    const MemBuf::Buffer& buffer() const { return buffer_; }

private:
    struct Writer;

    // Hook handlers; each true when its record was written.
    bool onPhpError(int type, const char* file, unsigned int line, const char* message);
    bool onSapiHeader(sapi_header_struct* header, sapi_header_op_enum op, sapi_headers_struct* headers);
    bool onSapiSendHeaders(sapi_headers_struct* headers);
    bool onSapiWrite(const char* data, size_t length);
    bool onSapiWriteEnd();
    bool onSapiFlush();
    bool onPhpUserFunctionCall(NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    bool onPhpInternalFunctionCall(NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    bool onPhpIncludeCall(NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    bool onPhpFunctionReturn(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    bool onPhpIncludeReturn(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);

    void enterUser(NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    void leaveUser(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    void enterInternal(NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    void leaveInternal(const NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    // The hooks write only while the trace runs and the request is traced.
    bool recording() const;
    // Whether the shared filter traces an internal function; the verdict is kept in the function.
    bool filterPhpFunction(NorvPHP::PhpFunction& function);
    // Registers the per-call work of a traced request on the execution hook.
    void follow_calls();
    // The location of the user code that made the call; false when an internal function did.
    bool set_caller_location(Checkpoint::Base& cp, const NorvPHP::PhpFrame& frame);
    void left_call();

    bool allocateBuffer();
    bool onStartup();
    bool onScriptEnd();
    bool onShutdown();
    // Uploads the trace (header, trace, additional data); false when it stopped early.
    bool report();
    // Queues the three messages of the trace as one unit; false when the queue did not take it whole.
    bool queue_whole(NorvPHP::rpc::Queue& queue);

    void apply_dump_data();
    bool write_call(NorvPHP::PhpFrame& frame, NorvPHP::PhpFunction& function);
    // FUNCTION_EXCEPTION or INCLUDE_EXCEPTION of the call record at `call`.
    bool write_exception(CheckpointType type, const uint8_t* call, zend_object* exception);
    // The settings records depend on, read again only after they changed.
    const RecordOptions& options();
    // A text of ours that a record refers to by address; it lives until the tracer ends.
    const char* own_text(std::string_view text);
    void release_engine_values();

    NorvPHP::Request& request_;
    uint64_t token_;
    bool started_ = false;
    std::shared_ptr<SharedData> shared_;
    MemBuf::Buffer buffer_;
    EngineObjects engine_objects_;
    // The copies of the texts, classes and functions that the records name.
    Dump::AddData add_data_{engine_objects_};
    bool overflowed_ = false;
    int32_t depth_ = 0;
    uint8_t* open_write_ = nullptr;
    bool script_exited_ = false;
    bool trace_active_ = false;
    Reason reason_ = Reason::NONE;
    uint32_t events_ = 0;
    // User-event texts by content: equal texts of a request share one copy.
    HashTable* event_texts_ = nullptr;
    EngineTextKeeper engine_texts_;
    std::deque<std::string> own_texts_;
    RecordOptions options_;
    // The settings generation that options_ was read at; 0 before the first read.
    uint64_t options_generation_ = 0;
};

}  // namespace CT
