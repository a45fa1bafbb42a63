// pallix-devd keeping uploaded code traces as files, and pallix-trace printing them.
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TraceFiles.h"
#include "pallix/rpc/codetrace/v1/codetrace.rpc.h"
#include "pallix/transport/Client.h"
#include "support/devd_process.h"
#include "trace_fixture.h"

namespace {

namespace ct = pallix::rpc::codetrace::v1;
using pallix::rpc::Status;
using pallix::transport::Frames;
using trace_test::SampleTrace;

// The method name under which the daemon's records of received uploads are counted.
const std::string UPLOAD = std::string(ct::CodetraceService::Upload_method_name);

// Sends what the asynchronous stub queues straight through a transport client.
struct ClientQueue {
    pallix::transport::Client* client;
    Status enqueue(pallix::wire::v1::Envelope&& envelope, Frames&& frames) {
        return client->notify(std::move(envelope), std::move(frames));
    }
};

// Runs a real daemon for each test, with its trace directory next to its configuration file, and a
// client connected to its endpoint. upload() plays the part of the extension, and stored() looks
// at what the daemon has left on disk.
class DevdTrace : public ::testing::Test {
protected:
    void SetUp() override {
        std::string config = devd_.config_path();
        dir_ = config.substr(0, config.rfind('/')) + "/traces";
        devd_.start({"--trace-dir", dir_});
        pallix::transport::ClientConfig c;
        c.context.create();
        c.client_name = "trace-test";
        c.endpoint = devd_.endpoint();
        client_ = std::make_unique<pallix::transport::Client>(std::move(c));
        // The queue borrows the client, which client_ owns and which must outlive every stub call
        // made through the queue.
        queue_.client = client_.get();
    }
    // The daemon's own directory goes with it; the traces in it go first.
    void TearDown() override {
        // Stopping the daemon first means it can no longer add files while the directory is being
        // removed.
        devd_.stop();
        std::filesystem::remove_all(dir_);
    }

    // Header, trace and additional data as the extension sends them, the buffers cut into
    // frames of at most frame_size bytes.
    void upload(uint64_t token, const SampleTrace& t, size_t frame_size, int32_t frame_count_error = 0) {
        // The notification and both uploads carry the same token, which ties them together as one
        // trace. The notification goes first because it announces the sizes the uploads are held
        // against.
        pallix::transport::AsyncClient<ClientQueue> async(queue_);
        ct::AsyncCodetraceServiceStub<ClientQueue> stub(async);
        ct::NotifyRequest notify;
        ct::Header* h = notify.mutable_header();
        h->mutable_request()->set_reason(ct::REASON_REQUEST);
        h->set_format_version(1);
        h->set_trace_size(static_cast<uint32_t>(t.buffer.used()));
        // References inside the trace are addresses in the sending process, so the base addresses
        // travel along to let a reader turn them into offsets.
        h->set_trace_base(reinterpret_cast<uintptr_t>(t.buffer.base()));
        h->set_add_data_base(t.add.base);
        h->set_add_data_size(static_cast<uint32_t>(t.add.data.size()));
        ASSERT_TRUE(stub.Notify(token, notify).ok());
        auto send = [&](const uint8_t* bytes, size_t size, bool trace) {
            Frames frames;
            // The last frame takes the rest: 150 bytes at a frame size of 64 go out as 64, 64 and
            // 22. Empty data sends no frame at all.
            for (size_t at = 0; at < size; at += frame_size)
                frames.emplace_back(std::string_view(reinterpret_cast<const char*>(bytes) + at,
                                                     std::min(frame_size, size - at)));
            ct::UploadRequest u;
            u.set_size(static_cast<uint32_t>(size));
            // A nonzero error makes the announced count differ from the frames really sent, in
            // both uploads, while the announced size stays right.
            u.set_frame_count(static_cast<uint32_t>(frames.size() + frame_count_error));
            // Accessing the field is enough to mark which of the two buffers this is; the bytes
            // themselves travel in the frames.
            if (trace)
                u.mutable_data();
            else
                u.mutable_add_data();
            ASSERT_TRUE(stub.Upload(token, u, std::move(frames)).ok());
        };
        send(t.buffer.base(), t.buffer.used(), true);
        send(t.add.data.data(), t.add.data.size(), false);
    }

    // Returns full paths in directory order, which is not sorted. A directory that cannot be
    // opened gives an empty list, so callers can poll before anything has been stored.
    std::vector<std::string> stored(const std::string& suffix) const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                    names.push_back(dir_ + "/" + n);
            }
            closedir(d);
        }
        return names;
    }

    test_support::DevdProcess devd_;
    std::string dir_;
    std::unique_ptr<pallix::transport::Client> client_;
    ClientQueue queue_{};
};

// Returns what the command prints on standard output, or an empty string if it cannot be started.
// The exit status is dropped, so a test that needs it has the shell print it.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char chunk[4096];
    for (size_t n; p != nullptr && (n = fread(chunk, 1, sizeof chunk, p)) > 0;)
        out.append(chunk, n);
    if (p != nullptr)
        pclose(p);
    return out;
}

TEST_F(DevdTrace, KeepsEachTraceWithItsReadableForm) {
    SampleTrace t;
    upload(41, t, 64);
    // Each upload() call makes two Upload records, one for the trace and one for the additional
    // data. Storing is waited for separately below, for up to 200 * 50 ms = 10 seconds.
    ASSERT_TRUE(devd_.wait_for_records(UPLOAD, 2));
    // The readable form is written last, after the other files.
    for (int i = 0; i < 200 && stored(".txt").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(stored(".txt").size(), 1u);
    std::vector<std::string> traces = stored(".trace");
    ASSERT_EQ(traces.size(), 1u);

    pallix::devd::StoredTrace back;
    std::string error;
    ASSERT_TRUE(pallix::devd::read_trace_files(traces[0], back, error)) << error;
    std::vector<uint8_t> sent = t.bytes();
    EXPECT_EQ(back.trace, std::string(sent.begin(), sent.end())) << "frames joined in order";
    EXPECT_EQ(back.add_data, std::string(t.add.data.begin(), t.add.data.end()));
    EXPECT_EQ(back.header.request().reason(), ct::REASON_REQUEST);

    std::string printed = run(std::string(PALLIX_TRACE_PATH) + " " + traces[0]);
    // The command line tool and the library must give the same text from the same files.
    EXPECT_EQ(printed, pallix::devd::readable_trace(back));
    EXPECT_EQ(printed.rfind("Code trace, reason request: ", 0), 0u) << printed;
    EXPECT_NE(printed.find("FUNCTION_CALL greet(\"World\", [0 => 1, 1 => 2]) at /app/index.php:9"),
              std::string::npos);
    // The newline in front pins the whole number; without it "115 records" would match too.
    EXPECT_NE(printed.find("\n15 records, "), std::string::npos);
}

TEST_F(DevdTrace, DropsUploadsThatDoNotMatchTheirHeader) {
    SampleTrace t;
    // One frame more is announced than sent, so this trace must be dropped although all its bytes
    // arrive.
    upload(42, t, 64, 1);
    ASSERT_TRUE(devd_.wait_for_records(UPLOAD, 2));
    upload(43, t, 4096);
    // The count runs on from the first upload: two records for the dropped trace and two for this
    // one.
    ASSERT_TRUE(devd_.wait_for_records(UPLOAD, 4));
    for (int i = 0; i < 200 && stored(".txt").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> traces = stored(".trace");
    ASSERT_EQ(traces.size(), 1u) << "only the consistent trace is kept";
    // The token is part of the file name, which shows that the trace kept is the second one.
    EXPECT_NE(traces[0].find("-r43.trace"), std::string::npos) << traces[0];
}

TEST(TracePrinter, ReportsAMissingTrace) {
    // Standard error is folded into the output, and the echo adds the exit status that run() does
    // not return.
    std::string out = run(std::string(PALLIX_TRACE_PATH) + " /nonexistent/trace-1.trace 2>&1; echo rc=$?");
    // The path given ends in .trace; the message names the header file derived from it.
    EXPECT_NE(out.find("pallix-trace: cannot read '/nonexistent/trace-1.header.json'"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=1"), std::string::npos);
}

}  // namespace
