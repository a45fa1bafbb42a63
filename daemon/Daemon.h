#pragma once
// The development daemon: answers the services of the schema over the library's server,
// records every request it receives and pushes a configuration file to its clients.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "ConfigFile.h"
#include "JobQueueService.h"
#include "TraceStore.h"
#include "pallix/rpc/Registry.h"
#include "pallix/transport/Server.h"

namespace pallix::devd {

struct Options {
    std::string listen = "tcp://127.0.0.1:10090";
    std::string record;  // empty: standard output
    std::string config;
    std::string uuid;
    std::string trace_dir;  // empty: uploaded traces are not kept as files
    uint32_t size_limit = transport::DEFAULT_SIZE_LIMIT;
    // Fault switches, by full method name.
    std::map<std::string, uint32_t> delay_ms;
    std::map<std::string, uint32_t> fail_code;
    std::set<std::string> no_answer;
    // Answered with success and an empty response, by full method name.
    std::set<std::string> empty_answer;
    // Answered with success and this response, written in protobuf's JSON form, by full method
    // name: a message the client did not write, for its reader.
    std::map<std::string, std::string> answer_json;
    // Job queue: how long a queue's suspension or resumption takes to show.
    uint32_t jq_state_delay_ms = 0;
    // Misbehaviour after each successful Login, to test the client against it: this many
    // update hints, one frame of this many bytes, a frame that is not an envelope.
    uint32_t flood_pushes = 0;
    uint32_t oversized_push = 0;
    bool malformed_push = false;
    // A changed configuration file is announced to one client only: the others must find it in
    // the shared cache file.
    bool hint_one = false;
    // Pushes the configuration anew every this many milliseconds (its CONF ID one higher each
    // time), as a daemon whose configuration changes all the time; 0: only when the file changes.
    uint32_t push_every_ms = 0;
};

class Daemon {
public:
    explicit Daemon(Options options);
    rpc::Status start();
    // Serves until stop is set; checks it at least every 200 ms.
    void run(const volatile bool& stop);

private:
    using Clock = std::chrono::steady_clock;
    struct Call {
        const transport::Incoming& in;
        const google::protobuf::Message& request;
        google::protobuf::Message& response;
    };
    using Handler = std::function<rpc::Status(Call&)>;
    struct Deferred {
        Clock::time_point due;
        std::string identity;
        uint64_t call_id;
        rpc::Status status;
        std::string payload;
        bool login;
    };

    void serve(transport::Incoming& in);
    void serve_fetch(const transport::Incoming& in);
    void answer(const transport::Incoming& in, const std::string& method, rpc::Status status,
                const std::string& payload);
    // Sends an answer; a successful Login is followed by the configuration hint.
    void send_answer(const std::string& identity, uint64_t call_id, const rpc::Status& status,
                     const std::string& payload, bool login);
    // One line of the record: the message as JSON (null when it did not parse), its bodies readable.
    void record(const transport::Incoming& in, const rpc::MethodInfo* method, const google::protobuf::Message* request);
    void send_due_answers();
    void watch_config();
    void hint(const std::string& identity);
    // The batch that a fetch brings, made once per configuration generation.
    const wire::v1::Envelope& current_batch();
    void misbehave(const std::string& identity);

    Options options_;
    zeromq::ctx context_;
    transport::Server server_;
    std::map<std::string, Handler> handlers_;
    std::vector<Deferred> deferred_;
    std::set<std::string> logged_in_;
    // A peer drops the connection that brought it a frame beyond its size limit: the oversized
    // push goes to the first login only, or no session would ever stay.
    bool oversized_pushed_ = false;
    ConfigFile config_;
    wire::v1::Envelope batch_;
    uint64_t batch_generation_ = 0;
    size_t batch_size_ = 0;  // 0: not made
    JobQueueService jobqueue_;
    TraceStore traces_;
    uint64_t next_request_id_ = 1;
    std::string uuid_;
    FILE* record_ = nullptr;
};

}  // namespace pallix::devd
