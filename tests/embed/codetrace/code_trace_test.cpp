// Code traces of real requests, read back with the project's reader from what the development
// daemon stored: PHP values and engine objects as the records hold them, and the upload when the
// message queue is gone or its ring is full at the request's end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The daemon's and the test support's headers go before the engine's, whose snprintf macro
// the JSON library cannot take.
#include "TraceFiles.h"
#include "support/log_capture.h"
#include "traced_engine.h"

#include "YLogger.h"
#include "codetrace/lib/code_trace_add_data.h"
#include "codetrace/lib/code_trace_checkpoint.h"
#include "codetrace/lib/code_trace_reader.h"
#include "codetrace/code_trace_upload.h"
#include "harness.h"
#include "core/norvphp_globals.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "pallix/rpc/codetrace/v1/codetrace.rpc.h"
#include "pallix/rpc/php/v1/php.rpc.h"
#include "pallix/zeromq.h"
#include "support/queue_access.h"

namespace {

namespace ct_v1 = pallix::rpc::codetrace::v1;
using CT::CheckpointType;
using CT::Reader::Record;
using unit_test::LogCapture;

const std::string kRequestEnd = "pallix.rpc.php.v1.PhpService/RequestEnd";
const std::string kCodetraceNotify = "pallix.rpc.codetrace.v1.CodetraceService/Notify";
const std::string kCodetraceUpload = "pallix.rpc.codetrace.v1.CodetraceService/Upload";

pallix_embed::RequestSetup dump_data() {
    pallix_embed::RequestSetup setup;
    setup.query_string = "dump_data=1";
    return setup;
}

// A stored trace, its records as the reader reads them, and its additional data.
class Trace {
public:
    explicit Trace(pallix::devd::StoredTrace stored) : stored_(std::move(stored)) {
        MemBuf::View view(data(stored_.trace), stored_.trace.size());
        Record record;
        while ((result_ = CT::Reader::read_record(view, record)) == CT::Reader::Result::OK)
            records_.push_back(record);
    }

    const pallix::devd::StoredTrace& stored() const { return stored_; }
    // The reader reached the end of the data.
    bool complete() const { return result_ == CT::Reader::Result::END; }
    const std::vector<Record>& records() const { return records_; }
    CT::AddDataView add_data() const {
        return {data(stored_.add_data), stored_.add_data.size(), stored_.header.add_data_base()};
    }
    std::string text(uint64_t ref) const { return std::string(add_data().text(ref).value_or("<none>")); }
    std::string function_name(const Record& call) const {
        const auto f = add_data().function(call.function.value);
        return f ? text(f->name) : "<none>";
    }
    // The call records of a function, in trace order.
    std::vector<const Record*> calls_of(std::string_view name) const {
        std::vector<const Record*> found;
        for (const Record& r : records_)
            if ((r.type == uint32_t(CheckpointType::FUNCTION_CALL) || r.type == uint32_t(CheckpointType::METHOD_CALL)) &&
                function_name(r) == name)
                found.push_back(&r);
        return found;
    }
    // The return record of a call record.
    const Record* return_of(const Record& call) const {
        for (const Record& r : records_)
            if (r.type == uint32_t(CheckpointType::FUNCTION_RETURN) &&
                r.call.value == stored_.header.trace_base() + call.pos)
                return &r;
        return nullptr;
    }
    // A value (and what is nested in it) as text: scalars, "cut" strings with their full
    // length, arrays with their pairs, objects by class and handle, resources by type name.
    std::string value(const std::vector<CT::Reader::Value>& values, size_t& i) const {
        const CT::Reader::Value& v = values.at(i++);
        switch (v.type) {
        case CT::ValueType::NUL: return "null";
        case CT::ValueType::FALSE: return "false";
        case CT::ValueType::TRUE: return "true";
        case CT::ValueType::LONG: return std::to_string(v.long_value);
        case CT::ValueType::DOUBLE: return std::to_string(v.double_value);
        case CT::ValueType::STRING: {
            std::string s = "\"" + stored_.trace.substr(v.text.pos, v.text.stored) + "\"";
            return v.text.cut() ? s + "/" + std::to_string(v.text.length) : s;
        }
        case CT::ValueType::ARRAY: {
            if (v.count < 0)
                return "array(" + std::to_string(-v.count) + ")";
            std::string s = "[";
            for (int32_t k = 0; k < v.count; ++k) {
                s += k != 0 ? ", " : "";
                s += value(values, i);
                s += "=>";
                s += value(values, i);
            }
            return s + "]";
        }
        case CT::ValueType::OBJECT: {
            const auto c = add_data().class_entry(v.ref.value);
            return "object(" + (c ? text(c->name) : "<none>") + ")#" + std::to_string(v.handle);
        }
        case CT::ValueType::RESOURCE:
            return "resource(" + (v.ref.value != 0 ? text(v.ref.value) : "-") + ")";
        default:
            return "type " + std::to_string(v.type);
        }
    }
    // The values of a record, each as value() writes it.
    std::vector<std::string> values(const Record& r) const {
        std::vector<std::string> out;
        for (size_t i = 0; i < r.values.size();)
            out.push_back(value(r.values, i));
        return out;
    }

private:
    static const uint8_t* data(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

    pallix::devd::StoredTrace stored_;
    std::vector<Record> records_;
    CT::Reader::Result result_ = CT::Reader::Result::END;
};

// The trace that the daemon stored for this test process's traced request. The daemon takes
// messages in the order sent and writes a trace's files as its last upload arrives, so they are
// there once a RequestEnd after that upload (the traced request's own) is recorded.
std::optional<Trace> stored_trace() {
    test_support::DevdProcess& devd = traced_engine::devd();
    if (!devd.wait_for_records(kCodetraceUpload, 2))
        return std::nullopt;
    size_t uploads = 0, ends = 0;
    for (const auto& record : devd.records()) {
        uploads += record["method"] == kCodetraceUpload;
        if (uploads == 2)
            break;
        ends += record["method"] == kRequestEnd;
    }
    if (!devd.wait_for_records(kRequestEnd, ends + 1))
        return std::nullopt;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(traced_engine::trace_dir(), ec))
        if (entry.path().extension() == ".trace") {
            pallix::devd::StoredTrace stored;
            std::string error;
            EXPECT_TRUE(pallix::devd::read_trace_files(entry.path().string(), stored, error)) << error;
            return Trace(std::move(stored));
        }
    return std::nullopt;
}

class CodeTrace : public testing::Test {
protected:
    // The engine's start-up request goes first; it is not traced.
    void SetUp() override { ASSERT_TRUE(traced_engine::devd().wait_for_records(kRequestEnd, 1)); }

    LogCapture& log = LogCapture::instance();
};

TEST_F(CodeTrace, ArgumentsAndReturnValuesWithinTheLimits) {
    // Each case is passed to probe(), which returns it: the call and the return record hold it.
    struct Case {
        const char* php;
        const char* recorded;
    };
    const Case cases[] = {
        {"42", "42"},
        {"-1.5", "-1.500000"},
        {"null", "null"},
        {"true", "true"},
        {"str_repeat('a', 48)", "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\""},
        {"str_repeat('b', 49)", "\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\"/49"},
        {"[]", "[]"},
        {"[7, 'k' => 'v']", "[0=>7, \"k\"=>\"v\"]"},
        // Depth 2: the third level is cut.
        {"[[[1]]]", "[0=>[0=>\"**CUT**\"]]"},
        // 10 elements are kept whole; of 11, 9 and a cut marker with the number left.
        {"range(1, 10)", "[0=>1, 1=>2, 2=>3, 3=>4, 4=>5, 5=>6, 6=>7, 7=>8, 8=>9, 9=>10]"},
        {"range(1, 11)", "[0=>1, 1=>2, 2=>3, 3=>4, 4=>5, 5=>6, 6=>7, 7=>8, 8=>9, \"**CUT**\"=>2]"},
        // The element budget is the whole value's, nested arrays included.
        {"[[1, 2, 3, 4, 5], [6, 7, 8, 9, 10, 11]]",
         "[0=>[0=>1, 1=>2, 2=>3, 3=>4, 4=>5], 1=>[0=>6, 1=>7, \"**CUT**\"=>4]]"},
        {"new ArrayObject()", "object(ArrayObject)#"},
        {"fopen('php://memory', 'r')", "resource(stream)"},
        // A closed resource's type has no name.
        {"(function () { $f = fopen('php://memory', 'r'); fclose($f); return $f; })()", "resource(-)"},
        {"function () {}", "object(Closure)#"},
        {"Suit::Hearts", "object(Suit)#"},
        // Limits changed during the request hold from then on.
        {"[ini_set('pallix.codetracing.max_string_length', '4'), ini_set('pallix.codetracing.max_array_depth', '1'),"
         " ini_set('pallix.codetracing.max_array_elements', '3')]",
         "[0=>\"48\", 1=>\"2\", 2=>\"10\"]"},
        {"'abcdef'", "\"abcd\"/6"},
        {"[[1]]", "[0=>\"**CUT**\"]"},
        {"[1, 2, 3, 4]", "[0=>1, 1=>2, \"**CUT**\"=>2]"},
    };
    std::string php = "enum Suit { case Hearts; }\nfunction probe($v) { return $v; }\n";
    for (const Case& c : cases)
        php += std::string("probe(") + c.php + ");\n";
    php += "function thrower() { throw new RuntimeException('x'); }\ntry { thrower(); } catch (Exception $e) {}\n";
    {
        pallix_embed::Request request(dump_data());
        EXPECT_TRUE(request.run(php).uncaught.empty());
    }
    std::optional<Trace> trace = stored_trace();
    ASSERT_TRUE(trace);
    EXPECT_TRUE(trace->complete());
    const auto calls = trace->calls_of("probe");
    ASSERT_EQ(calls.size(), std::size(cases));
    for (size_t k = 0; k < calls.size(); ++k) {
        const Case& c = cases[k];
        const auto args = trace->values(*calls[k]);
        ASSERT_EQ(args.size(), 1u) << c.php;
        // An object's handle is the engine's; the rest is exact.
        EXPECT_EQ(args[0].substr(0, std::string_view(c.recorded).size()), c.recorded) << c.php;
        EXPECT_EQ(calls[k]->argc, 1u) << c.php;
        const Record* ret = trace->return_of(*calls[k]);
        ASSERT_NE(ret, nullptr) << c.php;
        EXPECT_EQ(trace->values(*ret), args) << c.php;
    }
    // An exception leaving a function is recorded as the object.
    const auto thrower = trace->calls_of("thrower");
    ASSERT_EQ(thrower.size(), 1u);
    const Record* exception = nullptr;
    for (const Record& r : trace->records())
        if (r.type == uint32_t(CheckpointType::FUNCTION_EXCEPTION))
            exception = &r;
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->call.value, trace->stored().header.trace_base() + thrower[0]->pos);
    ASSERT_EQ(trace->values(*exception).size(), 1u);
    EXPECT_EQ(trace->values(*exception)[0].rfind("object(RuntimeException)#", 0), 0u);
}

// The optional parts follow their settings as they change during the request (ini_set() and
// ini_restore()), from the next record on.
TEST_F(CodeTrace, OptionalPartsFollowTheirSettingsChangedDuringTheRequest) {
    {
        pallix_embed::Request request(dump_data());
        EXPECT_TRUE(request
                        .run("function probe() { return 1; }\n"
                             "probe();\n"
                             "ini_set('pallix.codetracing.trace_time', '0');\n"
                             "ini_set('pallix.codetracing.trace_source_lines', '0');\n"
                             "probe();\n"
                             "ini_restore('pallix.codetracing.trace_time');\n"
                             "ini_restore('pallix.codetracing.trace_source_lines');\n"
                             "probe();\n")
                        .uncaught.empty());
    }
    std::optional<Trace> trace = stored_trace();
    ASSERT_TRUE(trace);
    const auto calls = trace->calls_of("probe");
    ASSERT_EQ(calls.size(), 3u);
    const bool on[] = {true, false, true};
    for (size_t k = 0; k < calls.size(); ++k) {
        EXPECT_EQ(calls[k]->has_time, on[k]) << k;
        EXPECT_EQ(calls[k]->has_location, on[k]) << k;
        EXPECT_TRUE(calls[k]->has_memory) << k;
        const Record* ret = trace->return_of(*calls[k]);
        ASSERT_NE(ret, nullptr) << k;
        EXPECT_EQ(ret->has_time, on[k]) << k;
    }
}

TEST_F(CodeTrace, SensitiveArgumentIsAWrapperWithHandleZero) {
    // Internal functions are traced as the configuration's function filter selects them.
    {
        const std::string path = traced_engine::devd().config_path();
        std::ofstream(path + ".tmp") << R"({"conf_id": 2, "namespaces": {"codetracing": {"functions": ["hash_hmac"]}}})";
        std::filesystem::rename(path + ".tmp", path);
    }
    // The daemon pushes it; the next request to start after it arrived loads the filter.
    const std::string loaded = "Loaded Code Tracing functions with CONF ID 2";
    for (int i = 0; i < 100 && log.count(YLogger::INFO, loaded) == 0; ++i) {
        pallix_embed::Request request;
        log.wait_for(YLogger::INFO, loaded, std::chrono::milliseconds(100));
    }
    ASSERT_GT(log.count(YLogger::INFO, loaded), 0u);
    {
        pallix_embed::Request request(dump_data());
        EXPECT_TRUE(request
                        .run("function login($user, #[\\SensitiveParameter] $password) {\n"
                             "    return hash_hmac('sha256', $user, $password);\n"
                             "}\n"
                             "login('bob', 'hunter2-secret');")
                        .uncaught.empty());
    }
    std::optional<Trace> trace = stored_trace();
    ASSERT_TRUE(trace);
    const auto calls = trace->calls_of("login");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(trace->values(*calls[0]), (std::vector<std::string>{"\"bob\"", "object(PallixSensitiveValue)#0"}));
    // An internal function's own sensitive parameter (the key).
    const auto hmac = trace->calls_of("hash_hmac");
    ASSERT_EQ(hmac.size(), 1u);
    EXPECT_EQ(trace->values(*hmac[0]),
              (std::vector<std::string>{"\"sha256\"", "\"bob\"", "object(PallixSensitiveValue)#0"}));
    // Nowhere in the trace or its additional data.
    EXPECT_EQ(trace->stored().trace.find("hunter2"), std::string::npos);
    EXPECT_EQ(trace->stored().add_data.find("hunter2"), std::string::npos);
}

TEST_F(CodeTrace, UserClassAndMethodRecordsInTheAdditionalData) {
    // Line 1 opens the file (the harness writes no line break after the tag).
    const std::string php =
        "\n"
        "\n"
        "final class Greeter {\n"              // line 3
        "    public function hello($name) {\n"  // line 4
        "        return 'hi ' . $name;\n"
        "    }\n"
        "}\n"
        "$g = new Greeter();\n"
        "$g->hello('a');\n"
        "$g->hello('b');\n"
        "echo spl_object_id($g), ' ', __FILE__;\n";
    std::string id, file;
    {
        pallix_embed::Request request(dump_data());
        pallix_embed::Outcome outcome = request.run(php);
        EXPECT_TRUE(outcome.uncaught.empty());
        id = outcome.output.substr(0, outcome.output.find(' '));
        file = outcome.output.substr(outcome.output.find(' ') + 1);
    }
    std::optional<Trace> trace = stored_trace();
    ASSERT_TRUE(trace);
    const auto calls = trace->calls_of("hello");
    ASSERT_EQ(calls.size(), 2u);
    // One function record, referred to by both calls.
    EXPECT_EQ(calls[0]->function.value, calls[1]->function.value);
    const CT::AddDataView add = trace->add_data();
    const auto method = add.function(calls[0]->function.value);
    ASSERT_TRUE(method);
    EXPECT_EQ(method->type, ZEND_USER_FUNCTION);
    EXPECT_TRUE(method->flags & ZEND_ACC_PUBLIC);
    EXPECT_EQ(trace->text(method->file), file);
    EXPECT_EQ(method->line, 4u);
    const auto cls = add.class_entry(method->scope);
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->type, ZEND_USER_CLASS);
    EXPECT_EQ(trace->text(cls->name), "Greeter");
    EXPECT_TRUE(cls->flags & ZEND_ACC_FINAL);
    EXPECT_EQ(trace->text(cls->file), file);
    EXPECT_EQ(cls->line, 3u);
    // The file text is copied once: the class and the method refer to the same copy.
    EXPECT_EQ(cls->file, method->file);

    // $this is the object, whose class reference is the method's scope record.
    ASSERT_EQ(calls[0]->type, uint32_t(CheckpointType::METHOD_CALL));
    ASSERT_TRUE(calls[0]->has_this);
    ASSERT_EQ(calls[0]->values.size(), 2u);
    EXPECT_EQ(calls[0]->values[0].type, CT::ValueType::OBJECT);
    EXPECT_EQ(calls[0]->values[0].ref.value, method->scope);
    EXPECT_EQ(trace->values(*calls[1]), (std::vector<std::string>{"object(Greeter)#" + id, "\"b\""}));
    EXPECT_EQ(trace->values(*trace->return_of(*calls[1])), (std::vector<std::string>{"\"hi b\""}));
}

TEST_F(CodeTrace, QueueGoneAtRshutdownSendsNothingAndTheRequestGoesOn) {
    pallix_embed::RequestSetup setup = dump_data();
    setup.before_rshutdown = [] { NorvPHP::rpc::Queue::destroy_instance(); };
    log.clear();
    {
        pallix_embed::Request request(setup);
        pallix_embed::Outcome outcome = request.run("function f() { return 1; } f(); echo 'done';");
        EXPECT_EQ(outcome.output, "done");
    }
    // The upload gives up without a word.
    for (const char* text : {"Failed to send CT_HEADER", "Failed to upload", "Code Trace sent",
                             "Failed to calculate additional data size"})
        EXPECT_EQ(log.count_prefix(YLogger::WARNING, text) + log.count_prefix(YLogger::DEBUG, text), 0u) << text;

    // The next request makes a queue anew and runs; its trace is refused by the frequency limit,
    // which counts from the upload that found no queue.
    {
        pallix_embed::Request request(dump_data());
        EXPECT_EQ(request.run("echo 'again';").output, "again");
    }
    EXPECT_EQ(log.count_prefix(YLogger::DEBUG, "Code Trace request suppressed - frequency 3600 seconds"), 1u);
    ASSERT_TRUE(traced_engine::devd().wait_for_records(kRequestEnd, 2));
    for (const auto& record : traced_engine::devd().records(kCodetraceNotify))
        EXPECT_FALSE(record["message"].contains("header")) << record.dump();
}

// Fills the ring of a queue whose worker is held back when the upload announces the additional
// data's size, until events have room for two messages only: one short of a whole trace.
class RingFiller : public YLogger::Sink {
public:
    RingFiller() : Sink("ring filler") {}
    bool valid() const override { return true; }
    void print(YLogger::Level, const char*, int, std::string_view, std::string_view message) const override {
        NorvPHP::rpc::Queue* queue = NorvPHP::rpc::Queue::instance();
        if (queue == nullptr || message.rfind("Code Trace additional data ", 0) != 0)
            return;
        using NorvPHP::rpc::Queue;
        while (NorvPHP::rpc::QueueTestAccess::ring_room(*queue) > Queue::RING_SIZE - Queue::EVENT_RING_ROOM + 2)
            NorvPHP::rpc::QueueTestAccess::push_without_wake_up(*queue, {});
    }
};

TEST_F(CodeTrace, ARingWithoutRoomForTheWholeTraceTakesNoneOfIt) {
    // A queue whose worker cannot bind its wake-up endpoint ends at once: the ring only fills.
    NorvPHP::rpc::Queue::destroy_instance();
    zeromq::socket wake_ups(NorvPHP::Globals::rpc_zeromq_ctx(), ZMQ_PULL);
    ASSERT_EQ(wake_ups.bind(NorvPHP::rpc::Queue::WAKE_UP_ENDPOINT), 0);
    YLogger::instance().addSink(std::make_unique<RingFiller>(), YLogger::TRACE);
    log.clear();

    pallix_embed::RequestSetup setup = dump_data();
    setup.after_rinit = [&] {
        ASSERT_TRUE(log.wait_for(YLogger::ERROR, "Failed to bind the zeromq inproc PULL socket to 'inproc://rpc'"));
    };
    {
        pallix_embed::Request request(setup);
        EXPECT_EQ(request.run("function f() { return 1; } f(); echo 'done';").output, "done");
    }
    EXPECT_EQ(log.count(YLogger::WARNING, "Failed to send CT_HEADER : norv-rpc queue full"), 1u);
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "Failed to upload"), 0u);
    EXPECT_EQ(log.count(YLogger::DEBUG, "Code Trace sent"), 0u);

    // Nothing of the trace was queued; the request's end still found its room.
    NorvPHP::rpc::Queue* queue = NorvPHP::rpc::Queue::instance();
    ASSERT_NE(queue, nullptr);
    const auto& rpc = NorvPHP::rpc::QueueTestAccess::last_pushed(*queue).envelope.rpc_request();
    EXPECT_EQ(rpc.method_id(), pallix::rpc::php::v1::PhpService::RequestEnd_method_id);

    NorvPHP::rpc::Queue::destroy_instance();
}

// An upload travels in frames of kUploadFrameSize bytes, the last one shorter; the frame count
// that its message announces is the number of frames, and the frames joined are the bytes.
TEST(UploadFrames, CutTheBytesAtTheFrameSizeInOrder) {
    constexpr size_t F = CT::kUploadFrameSize;
    struct Case {
        size_t size;
        std::vector<size_t> frames;
    };
    const Case cases[] = {
        {0, {}}, {1, {1}}, {F - 1, {F - 1}}, {F, {F}}, {F + 1, {F, 1}}, {2 * F + 3, {F, F, 3}},
    };
    std::vector<uint8_t> bytes(2 * F + 3);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / F);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const pallix::transport::Frames frames = CT::upload_frames(bytes.data(), c.size);
        EXPECT_EQ(CT::upload_frame_count(c.size), c.frames.size());
        std::vector<size_t> sizes;
        std::string joined;
        for (const zeromq::msg_t& frame : frames) {
            sizes.push_back(frame.size());
            joined.append(static_cast<const char*>(frame.data()), frame.size());
        }
        EXPECT_EQ(sizes, c.frames);
        EXPECT_TRUE(joined == std::string_view(reinterpret_cast<const char*>(bytes.data()), c.size));
    }
}

}  // namespace
