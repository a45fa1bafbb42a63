// The transport client against the development daemon, run as a real process.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pallix/rpc/config/v1/config.rpc.h"
#include "pallix/rpc/php/v1/php.rpc.h"
#include "pallix/rpc/v1/daemon.rpc.h"
#include "pallix/transport/Client.h"
#include "pallix/transport/Server.h"
#include "support/devd_process.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using pallix::rpc::Status;
using pallix::transport::Client;
using pallix::transport::ClientConfig;
namespace v1 = pallix::rpc::v1;
namespace php = pallix::rpc::php::v1;
namespace config = pallix::rpc::config::v1;

using test_support::free_port;
using unit_test::LogCapture;

// A pallix-devd process on a free port (or the one given) under a fixed UUID, started at once and
// ready once a ping gets through; with the transport client's settings to reach it.
class Devd : public test_support::DevdProcess {
public:
    // The fixed UUID goes in front of the extra options, so a test's own --uuid comes later on the
    // command line. The size limit test depends on the later one winning. The probe is a separate
    // client, so its pings do not touch the counters or callbacks of the client under test.
    explicit Devd(std::vector<std::string> extra = {}, int port = 0) : DevdProcess(port) {
        extra.insert(extra.begin(), {"--uuid", "0d6f1b2c-aaaa-4bbb-8ccc-123456789abc"});
        start(extra);
        Client probe(config_for("probe"));
        for (auto end = std::chrono::steady_clock::now() + 10s;
             !probe.ping().ok() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(10ms);
    }

    // One value serves as both the reply and the send time-out. No callbacks are set, so a test
    // that wants a login adds it to on_connect itself.
    ClientConfig config_for(const std::string& name, uint32_t timeout_ms = 1000) const {
        ClientConfig c;
        c.context = context();
        c.client_name = name;
        c.endpoint = endpoint();
        c.reply_timeout_ms = timeout_ms;
        c.send_timeout_ms = timeout_ms;
        return c;
    }

    // One context for the whole test process, created on the first call. Sockets that meet over
    // inproc must share a context, which the last test needs for its server and its peer.
    static const zeromq::ctx& context() {
        static zeromq::ctx ctx = [] {
            zeromq::ctx c;
            c.create();
            return c;
        }();
        return ctx;
    }
};

// Has the signature of an on_connect callback, so tests can push it as it is. The status it
// returns decides the connection: when the daemon refuses the login, the operation that caused the
// connect reports that status.
Status login(Client& client) {
    v1::LoginRequest request;
    request.mutable_extension_version()->set_major(3);
    request.set_node_name("node-1");
    v1::LoginResponse response;
    return client.pre_call(v1::DaemonService::Login_method_id, request, response);
}

TEST(Transport, CallsNotificationsAndPingsReachTheDaemon) {
    Devd devd;
    ClientConfig cfg = devd.config_for("worker-a");
    int logins = 0;
    cfg.on_connect.push_back([&](Client& c) {
        ++logins;
        return login(c);
    });
    Client client(cfg);
    // Still 0 because building the client negotiates nothing; the version is there after the first
    // call.
    EXPECT_EQ(client.api_version(), 0u);

    php::PhpServiceStub stub(client);
    php::GetRequestIdResponse first, second;
    ASSERT_TRUE(stub.GetRequestId({}, first).ok());
    ASSERT_TRUE(stub.GetRequestId({}, second).ok());
    // Holds because nobody else asks this daemon for a request id between the two calls.
    EXPECT_EQ(second.request_id().value(), first.request_id().value() + 1);
    EXPECT_EQ(client.api_version(), 20260313u);

    config::ConfigServiceStub config_stub(client);
    config::GetUuidResponse uuid;
    ASSERT_TRUE(config_stub.GetUuid({}, uuid).ok());
    EXPECT_EQ(uuid.uuid(), "0d6f1b2c-aaaa-4bbb-8ccc-123456789abc");
    config::ListKeysResponse keys;
    EXPECT_EQ(config_stub.ListKeys({}, keys).code, 6u);

    php::RequestStartRequest start;
    // 42 seconds after the epoch, which the daemon's record shows as 1970-01-01T00:00:42Z.
    start.mutable_timestamp()->set_seconds(42);
    // Built by hand instead of through a stub, so that it can carry the daemon's own request id.
    // The record checked below must show that id and both frames.
    pallix::wire::v1::Envelope envelope;
    envelope.mutable_rpc_request()->set_method_id(php::PhpService::RequestStart_method_id);
    envelope.mutable_rpc_request()->set_payload(start.SerializeAsString());
    envelope.mutable_rpc_request()->set_call_type(1);
    envelope.mutable_rpc_request()->set_daemon_request_id(first.request_id().value());
    pallix::transport::Frames frames;
    frames.emplace_back("one");
    frames.emplace_back("two");
    ASSERT_TRUE(client.notify(std::move(envelope), std::move(frames)).ok());
    ASSERT_TRUE(client.ping().ok());  // the daemon has read the notification before it answers
    // Several calls, a notification and a ping shared one connection, so the login ran once.
    EXPECT_EQ(logins, 1);

    std::vector<std::string> lines = devd.record_lines();
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    EXPECT_NE(last.find("\"method\":\"pallix.rpc.php.v1.PhpService/RequestStart\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"peer\":\"worker-a\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"request_id\":" + std::to_string(first.request_id().value())), std::string::npos);
    EXPECT_NE(last.find("\"frames\":2"), std::string::npos) << last;
    EXPECT_NE(last.find("\"timestamp\":\"1970-01-01T00:00:42Z\""), std::string::npos) << last;
}

// Pings until one gets through (the daemon may still be starting, ZeroMQ may still be
// reconnecting, the client may be waiting out its backoff); false after 10 seconds.
bool eventually_pings(Client& client) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        if (client.ping().ok())
            return true;
        // Within the backoff a ping fails at once, so without this pause the loop would spin.
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Transport, ALateAnswerKeepsTheConnectionAndIsNotTakenForAnother) {
    // The answer takes 800 ms and the client waits 300, so the call must give up with the answer
    // still to come. The 700 ms bound below separates the two: a client that waited for the answer
    // would exceed it.
    Devd devd({"--delay", "pallix.rpc.v1.DaemonService/GetInfo=800"});
    ClientConfig cfg = devd.config_for("slow", 300);
    int connects = 0, disconnects = 0;
    std::vector<uint64_t> late;
    // The comma expression counts the call and then returns a default Status, which lets the
    // connection go ahead.
    cfg.on_connect.push_back([&](Client&) { return ++connects, Status{}; });
    cfg.on_disconnect.push_back([&](Client&) { return ++disconnects, Status{}; });
    cfg.on_answer = [&](uint64_t id, Status, std::string&&) { late.push_back(id); };
    Client client(cfg);
    v1::DaemonServiceStub stub(client);

    v1::GetInfoResponse info;
    auto begin = std::chrono::steady_clock::now();
    Status status = stub.GetInfo({}, info);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 700ms);
    EXPECT_EQ(status.code, 7u);
    EXPECT_TRUE(client.connected());

    // Pings are answered while the late answer is on its way; it is handed on as unknown.
    for (int i = 0; i < 500 && late.empty(); ++i) {
        ASSERT_TRUE(client.ping().ok());
        std::this_thread::sleep_for(10ms);
    }
    // Many pings were answered during the loop, yet one id was collected: on_answer received the
    // abandoned call's answer and not those of the pings.
    EXPECT_EQ(late.size(), 1u);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(disconnects, 0);
}

// A caller sharing a client sets its own time-outs for its calls and puts the earlier ones back.
TEST(Transport, TimeOutsSetForLaterCallsReplaceTheConfiguredOnes) {
    Devd devd({"--delay", "pallix.rpc.v1.DaemonService/GetInfo=800"});
    Client client(devd.config_for("shared", 5000));
    v1::DaemonServiceStub stub(client);
    v1::GetInfoResponse info;

    // With the configured 5000 ms the delayed call would succeed after 800 ms, so code 7 in under
    // 700 ms can only come from the new values.
    client.set_timeouts(300, 300);
    EXPECT_EQ(client.config().reply_timeout_ms, 300u);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(stub.GetInfo({}, info).code, 7u);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 700ms);

    client.set_timeouts(5000, 5000);
    EXPECT_TRUE(stub.GetInfo({}, info).ok());
}

TEST(Transport, AnswersToStartedCallsArriveByCallId) {
    Devd devd({"--delay", "pallix.rpc.php.v1.PhpService/GetRequestId=300"});
    ClientConfig cfg = devd.config_for("pipelined");
    std::map<uint64_t, uint64_t> ids;  // call id -> request id
    // A failing ASSERT leaves only this lambda. The call then gets no entry in ids, and the size
    // check after the loop fails too.
    cfg.on_answer = [&](uint64_t call, Status status, std::string&& payload) {
        php::GetRequestIdResponse response;
        ASSERT_TRUE(status.ok()) << status.message;
        ASSERT_TRUE(response.ParseFromString(payload));
        ids[call] = response.request_id().value();
    };
    Client client(cfg);
    std::vector<uint64_t> calls(20);
    auto begin = std::chrono::steady_clock::now();
    for (uint64_t& call : calls)
        ASSERT_TRUE(client.start_call(php::PhpService::GetRequestId_method_id, php::GetRequestIdRequest(), call).ok());
    // The test drives the client itself: it waits up to 100 ms for input on the socket, then lets
    // handle_input take what has come. The short poll lets the loop notice its 10 second deadline
    // even when nothing arrives.
    while (ids.size() < calls.size() && std::chrono::steady_clock::now() - begin < 10s) {
        zmq_pollitem_t item{client.socket_handle(), 0, ZMQ_POLLIN, 0};
        zmq_poll(&item, 1, 100);
        client.handle_input(64);
    }
    ASSERT_EQ(ids.size(), calls.size());
    // Delayed together, not one after the other.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20 * 300ms / 2);
    // The limit above is 20 * 300 / 2 = 3000 ms, where answers delayed in turn would need 6000.
    // Distinct request ids then show that no answer was credited to two calls.
    std::set<uint64_t> distinct;
    for (uint64_t call : calls)
        distinct.insert(ids.at(call));
    EXPECT_EQ(distinct.size(), calls.size());
}

TEST(Transport, RefusedLoginBacksOffAndTriesAgainLater) {
    Devd devd({"--fail", "pallix.rpc.v1.DaemonService/Login=5"});
    ClientConfig cfg = devd.config_for("refused");
    int logins = 0;
    cfg.on_connect.push_back([&](Client& c) { return ++logins, login(c); });
    Client client(cfg);
    // The first ping connects and is refused at the login. The others fall within the backoff and
    // must report the same code 5 without another login.
    for (int i = 0; i < 50; ++i) {
        Status status = client.ping();
        ASSERT_EQ(status.code, 5u);
        EXPECT_NE(status.message.find("failed on request"), std::string::npos) << status.message;
    }
    EXPECT_EQ(logins, 1) << "operations within the backoff fail at once";
    // Runs for at least 5 seconds if need be, but stops as soon as the third login is counted,
    // which is why the check after it can ask for exactly 3.
    for (int i = 0; i < 1000 && logins < 3; ++i) {
        client.ping();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(logins, 3) << "and the client still tries again";
}

TEST(Transport, DaemonDownCostsAtMostTheTimeOutsAndRestartReconnects) {
    // The port is picked before any daemon exists, so the client first meets an endpoint where
    // nobody listens, and later the daemons started on that same port.
    int port = free_port();
    ClientConfig cfg;
    cfg.context = Devd::context();
    cfg.client_name = "restart";
    cfg.endpoint = "tcp://127.0.0.1:" + std::to_string(port);
    // The time-outs differ on purpose. The first ping must end within 600 ms, so it cannot have
    // waited out the 1000 ms meant for replies.
    cfg.reply_timeout_ms = 1000;
    cfg.send_timeout_ms = 100;
    int connects = 0, readies = 0, disconnects = 0;
    cfg.on_connect.push_back([&](Client& c) { return ++connects, login(c); });
    cfg.on_ready.push_back([&](Client&) { return ++readies, Status{}; });
    cfg.on_disconnect.push_back([&](Client&) { return ++disconnects, Status{}; });
    Client client(cfg);

    auto begin = std::chrono::steady_clock::now();
    Status status = client.ping();
    EXPECT_EQ(status.code, 7u) << status.message;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 600ms);
    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ping().code, 7u);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 50ms) << "within the backoff nothing waits";
    // Nothing answered, so the client never reached the point of running on_connect.
    EXPECT_EQ(connects, 0);

    {
        // The block ends this daemon's lifetime before the next one takes the port. The client
        // outlives both, so its counters run on from one block to the other.
        Devd devd({}, port);
        ASSERT_TRUE(eventually_pings(client));
        EXPECT_EQ(connects, 1);
        EXPECT_EQ(readies, 1);
    }
    {
        Devd again({}, port);
        // The new daemon does not know the old session; the client logs in anew on its socket.
        ASSERT_TRUE(eventually_pings(client));
        // The new session runs on_connect and on_ready again, and the lost one is reported through
        // on_disconnect just once.
        EXPECT_EQ(connects, 2);
        EXPECT_EQ(readies, 2);
        EXPECT_EQ(disconnects, 1);
        EXPECT_EQ(again.port(), port);
    }
}

TEST(Transport, IpcEndpointWorksAndKeepsOtherUsersOut) {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/rpc_ipc.XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/daemon.sock";
    // Uses the base class directly, because Devd takes only a port. That skips the wait for
    // readiness in Devd's constructor, so eventually_pings does the waiting below.
    test_support::DevdProcess devd(0, "ipc://" + path);
    devd.start();
    ClientConfig cfg;
    cfg.context = Devd::context();
    cfg.client_name = "ipc";
    cfg.endpoint = "ipc://" + path;
    cfg.on_connect.push_back(login);
    Client client(cfg);
    ASSERT_TRUE(eventually_pings(client));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 0007 covers the read, write and execute bits of other users: mode 0770 passes,
    // while 0755 leaves 5 and fails. The group's bits are not checked.
    EXPECT_EQ(st.st_mode & 0007, 0u) << std::oct << st.st_mode;
    // The daemon is stopped before its socket file is removed, and the file goes before the
    // directory because rmdir takes only an empty one.
    devd.stop();
    std::remove(path.c_str());
    ::rmdir(dir);
}

// A call that the restarted daemon refused is repeated on the new connection with all of its
// extra frames, not with what the refused send left of them.
TEST(Transport, CallRepeatedAfterARestartKeepsItsFrames) {
    int port = free_port();
    ClientConfig cfg;
    cfg.context = Devd::context();
    cfg.client_name = "frames";
    cfg.endpoint = "tcp://127.0.0.1:" + std::to_string(port);
    cfg.reply_timeout_ms = 1000;
    cfg.send_timeout_ms = 1000;
    Client client(cfg);
    {
        Devd devd({}, port);
        // Sets up a session with the first daemon. The call further down then starts from a
        // session that the second daemon does not know.
        ASSERT_TRUE(client.ping().ok());
    }
    Devd again({}, port);
    pallix::transport::Frames frames;
    frames.emplace_back(std::string_view("first"));
    frames.emplace_back(std::string_view("second"));
    php::GetRequestIdResponse id;
    Status status = client.call(php::PhpService::GetRequestId_method_id, php::GetRequestIdRequest(), id, &frames);
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_TRUE(again.wait_for_records(std::string(php::PhpService::GetRequestId_method_name), 1));
    const auto records = again.records(std::string(php::PhpService::GetRequestId_method_name));
    // One record means the refused attempt left none and the repeated call ran once.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["frames"], 2);
}

// Collects what the client hands to its update handler.
struct RecordingHandler : pallix::rpc::UpdateHandler {
    // Sequence number of the latest hint, accepted or not; 0 before the first one on a connection.
    uint64_t last = 0;
    std::vector<uint64_t> conf_ids;
    // Without this a new session that starts counting from 1 again would have its hints turned
    // down as old.
    void reset_connection() override { last = 0; }
    // Accepts a hint whose sequence is above the last one and whose lowest flag bit is set. With
    // last at 0, a hint with sequence 1 and flags 1 gives out = {0, 1} and true; the same hint
    // again finds previous at 1 and is refused.
    bool update_hint(const pallix::wire::v1::UpdateHint& hint, Hint& out) override {
        uint64_t previous = std::exchange(last, hint.sequence());
        if (previous >= hint.sequence() || (hint.flags() & 1) == 0)
            return false;
        out = {previous, hint.flags()};
        return true;
    }
    // Updates without a payload, or with one that does not parse as Values, are passed over, so
    // conf_ids lists the configurations read, in order of arrival.
    void handle_update(const pallix::wire::v1::UpdateBatch& batch) override {
        for (const auto& u : batch.updates()) {
            config::Values values;
            if (u.has_payload() && values.ParseFromString(u.payload()))
                conf_ids.push_back(values.conf_id());
        }
    }
};

void write_file(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the rename. The rename then replaces the target in one step, so a daemon reading
    // the path finds either the old text or the new, never half of one.
    std::ofstream(tmp) << text;
    std::rename(tmp.c_str(), path.c_str());
}

TEST(Transport, ConfigurationPushesReachTheUpdateHandler) {
    char dir[] = "/tmp/rpc_push.XXXXXX";
    std::string path = std::string(::mkdtemp(dir)) + "/config.json";
    write_file(path, R"({"conf_id": 5, "namespaces": {"monitor": {"rules": [1, 2], "name": "x"}}})");
    Devd devd({"--config", path});
    RecordingHandler handler;
    ClientConfig cfg = devd.config_for("pushed");
    // The client is given a pointer, so the handler is declared before the client and destroyed
    // after it.
    cfg.update_handler = &handler;
    cfg.on_connect.push_back(login);
    Client client(cfg);

    // The pings give the client occasion to read its socket, and pushed batches are handled along
    // the way. After 100 rounds, at least 2 seconds, it returns without failing; the comparison
    // that follows each wait decides.
    auto wait_for = [&](size_t n) {
        for (int i = 0; i < 100 && handler.conf_ids.size() < n; ++i) {
            ASSERT_TRUE(client.ping().ok());
            std::this_thread::sleep_for(20ms);
        }
    };
    wait_for(1);
    ASSERT_EQ(handler.conf_ids, std::vector<uint64_t>{5});
    write_file(path, R"({"conf_id": 6, "namespaces": {}})");
    wait_for(2);
    EXPECT_EQ(handler.conf_ids, (std::vector<uint64_t>{5, 6}));
    std::remove(path.c_str());
    ::rmdir(dir);
}

// A batch beyond the size limit would end the connection unread: its hint is refused, said once,
// and the connection stays to take the next configuration.
TEST(Transport, AConfigurationBeyondTheSizeLimitIsRefusedWithOneLogLine) {
    char dir[] = "/tmp/rpc_push.XXXXXX";
    std::string path = std::string(::mkdtemp(dir)) + "/config.json";
    // The 20000 characters of this one rule already exceed the client's limit of 8192, however the
    // rest is encoded.
    write_file(path, R"({"conf_id": 7, "namespaces": {"monitor": {"rules": ")" + std::string(20000, 'r') + R"("}}})");
    Devd devd({"--config", path});
    RecordingHandler handler;
    ClientConfig cfg = devd.config_for("small");
    cfg.size_limit = 8192;
    cfg.update_handler = &handler;
    cfg.on_connect.push_back(login);
    LogCapture& log = LogCapture::instance();
    // The capture is shared by the whole process, so lines of earlier tests are dropped before
    // this client can log.
    log.clear();
    Client client(cfg);
    ASSERT_TRUE(client.ping().ok());
    // Stops short of the byte count, which depends on the encoding; the end of the line is checked
    // separately.
    const std::string refused = "Refusing configuration update 1 of the daemon: its ";
    for (int i = 0; i < 100 && log.count_prefix(YLogger::WARNING, refused) == 0; ++i) {
        ASSERT_TRUE(client.ping().ok());
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(log.count_prefix(YLogger::WARNING, refused), 1u);
    const auto lines = log.lines();
    // The count asserted above guarantees a match, so the iterator can be dereferenced without
    // comparing it to end().
    const auto line =
        std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.text.starts_with(refused); });
    EXPECT_TRUE(line->text.ends_with(" bytes exceed the message size limit of 8192 bytes")) << line->text;
    // Hinted again at the next session: not logged again.
    client.reset();
    ASSERT_TRUE(client.ping().ok());
    write_file(path, R"({"conf_id": 8, "namespaces": {}})");
    for (int i = 0; i < 100 && handler.conf_ids.empty(); ++i) {
        ASSERT_TRUE(client.ping().ok());
        std::this_thread::sleep_for(20ms);
    }
    // Only 8 is listed: configuration 7 never reached the handler in either session.
    EXPECT_EQ(handler.conf_ids, std::vector<uint64_t>{8});
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, refused), 1u);
    std::remove(path.c_str());
    ::rmdir(dir);
}

TEST(Transport, MessagesOverTheSizeLimitAreRefusedBothWays) {
    // Long enough to make the answer exceed the client's 256 bytes, yet within the daemon's 1024,
    // so that it is sent at all.
    std::string long_uuid(600, 'u');
    Devd devd({"--size-limit", "1024", "--uuid", long_uuid});
    struct Case {
        const char* what;
        uint32_t client_limit;
        size_t request_bytes;
        bool big_answer;
    };
    // Each case crosses one limit only. 400 bytes are over the client's 256 but under the daemon's
    // 1024; 2000 are over the daemon's 1024 but far under the client's 1 MiB; in the last case the
    // request is tiny and the 600 byte UUID in the answer is too much for the client.
    const Case cases[] = {
        {"request over the client's limit", 256, 400, false},
        {"request over the daemon's limit", 1u << 20, 2000, false},
        {"answer over the client's limit", 256, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClientConfig cfg = devd.config_for("big");
        cfg.size_limit = c.client_limit;
        Client client(cfg);
        Status status;
        if (c.big_answer) {
            config::GetUuidResponse uuid;
            status = config::ConfigServiceStub(client).GetUuid({}, uuid);
        } else {
            v1::LoginRequest request;
            request.set_node_name(std::string(c.request_bytes, 'n'));
            v1::LoginResponse response;
            status = client.call(v1::DaemonService::Login_method_id, request, response);
        }
        // The caller sees the same code and text whichever side refused the message.
        EXPECT_EQ(status.code, 9u);
        EXPECT_EQ(status.message, "Message exceeds size limit");
        EXPECT_TRUE(client.ping().ok()) << "the connection survives";
    }
}

TEST(Transport, DaemonStopsCleanlyOnSigterm) {
    Devd devd;
    Client client(devd.config_for("bye"));
    ASSERT_TRUE(client.ping().ok());
    devd.stop();
    // False if the signal itself had killed the process, so the daemon has to catch SIGTERM and
    // return 0 by its own exit.
    EXPECT_TRUE(WIFEXITED(devd.exit_status()));
    EXPECT_EQ(WEXITSTATUS(devd.exit_status()), 0);
}

// Frames beyond protobuf's int size come from the peer unchecked: the server takes them for
// malformed instead of handing protobuf a size that wrapped. The frame's bytes are an address
// range that may not be read, passed over inproc without a copy.
TEST(Transport, FramesTooLargeForAnEnvelopeAreDroppedUnread) {
    // Squeezed into 32 bits, the first size turns negative as an int, and the second wraps to 16,
    // which would pass for a small, valid frame.
    const size_t sizes[] = {(size_t{1} << 31) + 16, (size_t{1} << 32) + 16};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        // PROT_NONE makes any read of the range crash the test, and MAP_NORESERVE keeps over 4 GiB
        // of addresses from being charged as memory.
        void* unreadable = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(unreadable, MAP_FAILED);
        const std::string endpoint = "inproc://huge-frame-" + std::to_string(size);
        pallix::transport::Server server({Devd::context(), endpoint});
        ASSERT_TRUE(server.start().ok());
        zeromq::socket peer(Devd::context(), ZMQ_DEALER);
        ASSERT_EQ(peer.connect(endpoint), 0);
        zeromq::msg_t frame;
        // zmq_msg_init_data expects a message that is not in use, so the wrapper's own is closed
        // first. With a null free function ZeroMQ leaves the buffer alone, and the test unmaps it
        // itself.
        zmq_msg_close(frame.get());
        ASSERT_EQ(zmq_msg_init_data(frame.get(), unreadable, size, nullptr, nullptr), 0);
        ASSERT_EQ(peer.send(frame), 0);

        pallix::transport::Incoming in;
        EXPECT_FALSE(server.receive(in, 2000));
        // The server still serves the peer afterwards.
        pallix::wire::v1::Envelope hello;
        hello.set_call_id(1);
        hello.mutable_hello()->add_api_versions(pallix::transport::API_VERSION);
        ASSERT_EQ(peer.send(hello.SerializeAsString()), 0);
        // False again, but for another reason: the server answers the hello itself and has nothing
        // to hand to its caller. The reply is then waiting at the peer.
        EXPECT_FALSE(server.receive(in, 2000));
        ASSERT_EQ(peer.poll_in(2000), 1);
        zeromq::msg_t answer;
        ASSERT_EQ(peer.recv(answer), 0);
        pallix::wire::v1::Envelope reply;
        ASSERT_TRUE(reply.ParseFromArray(answer.data(), static_cast<int>(answer.size())));
        EXPECT_EQ(reply.hello_reply().api_version(), pallix::transport::API_VERSION);
        // Unmapped only after the server has dropped the frame and answered, because the message
        // pointed straight at this range.
        munmap(unreadable, size);
    }
}

}  // namespace
