/*
 * Receives envelopes in one loop, records and answers the RPCs among them, and tells logged-in
 * clients about new configurations. A request goes from run through serve, which picks the status
 * and payload, to answer, which drops, delays or sends it. Configuration travels in two steps:
 * hint announces a generation and its size, and the client's fetch is served from the batch cached
 * by current_batch. The request handling, deferred answers and login set run on the thread that
 * calls run, without locks, so a slow handler holds up everything else. start must succeed before
 * run.
 */
#include "Daemon.h"

#include <utility>
#include <algorithm>
#include <cstdio>
#include <random>

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>

#include "RecordBodies.h"
#include "YLogger.h"
#include "pallix/version.h"
#include "pallix/rpc/Registry.h"
#include "pallix/rpc/Version.h"
#include "pallix/rpc/config/v1/config.rpc.h"
#include "pallix/rpc/php/v1/php.rpc.h"
#include "pallix/rpc/v1/daemon.rpc.h"

namespace pallix::devd {

using rpc::Status;
using transport::Incoming;
namespace v1 = rpc::v1;
namespace php = rpc::php::v1;
namespace config = rpc::config::v1;

namespace {

std::string random_uuid() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    uint64_t hi = gen(), lo = gen();
    // Sets the version digit to 4, and the next line sets the top two bits of lo to 10, so the
    // fourth group begins with 8, 9, a or b: the layout of a random UUID.
    hi = (hi & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
    lo = (lo & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xffff, hi & 0xffff,
                       lo >> 48, lo & 0xffffffffffffULL);
}

template <typename Response>
Response& as(google::protobuf::Message& m) {
    // Unchecked: the type must be the response type of the method under whose name the handler is
    // registered, since serve creates the message from that method's descriptor.
    return static_cast<Response&>(m);
}

void set_daemon_version(v1::VersionInfo& v) {
    rpc::fill_version_info(v, {PALLIX_VERSION_MAJOR, PALLIX_VERSION_MINOR, PALLIX_VERSION_PATCH}, std::nullopt,
                           PALLIX_VERSION);
}

}  // namespace

Daemon::Daemon(Options options)
    : options_(std::move(options)),
      server_([this] {
          // The context must exist before the server's configuration takes it. This relies on
          // context_ being declared before server_; a failure here surfaces in start, as a
          // constructor has no status to return.
          context_.create();
          return transport::ServerConfig{context_, options_.listen, options_.size_limit};
      }()),
      config_(options_.config),
      jobqueue_(std::chrono::milliseconds(options_.jq_state_delay_ms)),
      traces_(options_.trace_dir),
      uuid_(options_.uuid.empty() ? random_uuid() : options_.uuid) {
    // The services, by full method name. A one-way method needs no entry: it is recorded and
    // accepted; a call without an entry is answered 6 "Method is not implemented".
    handlers_[std::string(v1::DaemonService::Login_method_name)] = [this](Call& c) {
        auto& r = as<v1::LoginResponse>(c.response);
        set_daemon_version(*r.mutable_daemon_version());
        r.set_system_uuid(uuid_);
        r.set_api_version(c.in.peer != nullptr ? c.in.peer->api_version : 0);
        // Joins the clients that watch_config notifies. A Login answered by one of the fault or
        // canned-answer switches never gets here, so such a client receives no later change hints.
        logged_in_.insert(c.in.identity);
        return Status{};
    };
    handlers_[std::string(v1::DaemonService::GetInfo_method_name)] = [this](Call& c) {
        auto& r = as<v1::GetInfoResponse>(c.response);
        set_daemon_version(*r.mutable_daemon_version());
        r.set_system_uuid(uuid_);
        r.add_api_versions(transport::API_VERSION);
        r.set_clients(static_cast<uint32_t>(server_.peers().size()));
        return Status{};
    };
    handlers_[std::string(v1::DaemonService::Ping_method_name)] = [](Call&) { return Status{}; };
    handlers_[std::string(php::PhpService::GetRequestId_method_name)] = [this](Call& c) {
        as<php::GetRequestIdResponse>(c.response).mutable_request_id()->set_value(next_request_id_++);
        return Status{};
    };
    handlers_[std::string(config::ConfigService::GetUuid_method_name)] = [this](Call& c) {
        as<config::GetUuidResponse>(c.response).set_uuid(uuid_);
        return Status{};
    };
    handlers_[std::string(config::ConfigService::GetId_method_name)] = [this](Call& c) {
        as<config::GetIdResponse>(c.response).set_conf_id(static_cast<uint32_t>(config_.values().conf_id()));
        return Status{};
    };
    // The name is captured by value because the handler outlives the loop; jobqueue_ uses it to
    // tell its methods apart.
    for (const std::string& name : JobQueueService::method_names())
        handlers_[name] = [this, name](Call& c) { return jobqueue_.handle(name, c.request, c.response); };
}

Status Daemon::start() {
    if (!options_.record.empty()) {
        record_ = std::fopen(options_.record.c_str(), "a");
        if (record_ == nullptr)
            return {Status::INTERNAL, fmt::format("Failed to open record file '{}': {}", options_.record,
                                                  std::strerror(errno))};
    }
    if (!context_)
        return {Status::INTERNAL, fmt::format("Failed to create ZeroMQ context: {}", zmq_strerror(context_.error()))};
    // The result is ignored on purpose: without a usable file the daemon starts at generation 0,
    // and watch_config takes the file once it appears. The server starts last, after the record,
    // configuration and trace store are ready.
    config_.refresh();
    Status status = traces_.open();
    if (!status.ok())
        return status;
    status = server_.start();
    if (status.ok())
        YLOG(YLogger::INFO, "pallix-devd listening on {}", options_.listen);
    return status;
}

void Daemon::run(const volatile bool& stop) {
    auto next_config_check = Clock::now();
    const uint32_t config_check_ms = options_.push_every_ms != 0 ? options_.push_every_ms : 200;
    while (!stop) {
        auto now = Clock::now();
        // Sleeps until the earliest of 200 ms, the next configuration check and the first deferred
        // answer. With a check due in 120 ms and an answer due in 30 ms, the timeout is 30.
        auto wake = std::min(now + std::chrono::milliseconds(200), next_config_check);
        for (const Deferred& d : deferred_)
            wake = std::min(wake, d.due);
        // An answer already overdue would give a negative wait, so it is raised to 0.
        long timeout = std::max<long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count());
        Incoming in;
        if (server_.receive(in, timeout)) {
            if (in.envelope.has_update_fetch())
                serve_fetch(in);
            else
                serve(in);
        }
        // Runs after each receive, whether or not a message came, so steady traffic cannot hold
        // back delayed answers or configuration checks.
        send_due_answers();
        if (Clock::now() >= next_config_check) {
            watch_config();
            next_config_check = Clock::now() + std::chrono::milliseconds(config_check_ms);
        }
    }
    traces_.close();
    if (record_ != nullptr)
        std::fclose(record_);
    record_ = nullptr;
}

void Daemon::serve(Incoming& in) {
    const wire::v1::RpcRequest& rpc = in.envelope.rpc_request();
    // Call ID 0 marks a one-way message, which is recorded but gets no reply, not even for an
    // error.
    bool is_call = in.envelope.call_id() != 0;
    const rpc::MethodInfo* method = rpc::Registry::method(rpc.method_id());
    if (method == nullptr) {
        YLOG(YLogger::WARNING, "Received unknown method id {:#010x}", rpc.method_id());
        record(in, nullptr, nullptr);
        if (is_call)
            server_.reply(in.identity, in.envelope.call_id(),
                          {Status::NOT_IMPLEMENTED, "Method is not implemented"}, {});
        return;
    }
    std::unique_ptr<google::protobuf::Message> request(method->request().New());
    std::unique_ptr<google::protobuf::Message> response(method->response().New());
    bool parsed = request->ParseFromString(rpc.payload());
    if (!parsed)
        YLOG(YLogger::WARNING, "Failed to parse the request of {}", method->name);
    // Recorded before the switches below are looked at, so a request that is made to fail or is
    // never answered still leaves its line.
    record(in, method, parsed ? request.get() : nullptr);
    if (parsed)
        traces_.take(in, *method, *request);
    if (!is_call)
        return;
    std::string name = method->name;
    Status status;
    // The first match wins: a parse failure, then a forced failure, an empty answer, a canned
    // answer and last the real handler. A method listed with both a failure code and a canned
    // answer therefore fails, and its handler does not run.
    if (!parsed) {
        status = {Status::INVALID_ARGUMENT, "Failed to parse request"};
    } else if (auto fail = options_.fail_code.find(name); fail != options_.fail_code.end()) {
        status = {fail->second, fmt::format("{} failed on request (--fail)", name)};
    } else if (options_.empty_answer.count(name) != 0) {
        status = Status{};
    } else if (auto canned = options_.answer_json.find(name); canned != options_.answer_json.end()) {
        if (!google::protobuf::util::JsonStringToMessage(canned->second, response.get()).ok())
            status = {Status::INVALID_ARGUMENT, fmt::format("The --answer of {} does not parse", name)};
    } else if (auto handler = handlers_.find(name); handler != handlers_.end()) {
        Call call{in, *request, *response};
        status = handler->second(call);
    } else if (method->response().GetDescriptor()->field_count() != 0) {
        // Reached when the response type has fields that nobody filled in. A response type without
        // fields keeps the default status and is answered as a success.
        status = {Status::NOT_IMPLEMENTED, "Method is not implemented"};
    }
    std::string payload;
    if (status.ok())
        response->SerializeToString(&payload);
    answer(in, name, std::move(status), payload);
}

// Suppression is checked before delay, so a method with both switches is never answered.
void Daemon::answer(const Incoming& in, const std::string& method, Status status, const std::string& payload) {
    if (options_.no_answer.count(method) != 0)
        return;
    bool login = method == v1::DaemonService::Login_method_name;
    auto delay = options_.delay_ms.find(method);
    if (delay != options_.delay_ms.end()) {
        // Copies what the answer needs, because the incoming message is gone by the time it is
        // due. The status and payload are already settled; only the sending waits.
        deferred_.push_back({Clock::now() + std::chrono::milliseconds(delay->second), in.identity,
                             in.envelope.call_id(), std::move(status), payload, login});
        return;
    }
    send_answer(in.identity, in.envelope.call_id(), status, payload, login);
}

void Daemon::send_answer(const std::string& identity, uint64_t call_id, const Status& status,
                         const std::string& payload, bool login) {
    server_.reply(identity, call_id, status, payload);
    // The answer goes out before the pushes, and a delayed Login gets its hint only after the
    // delay. This tests status and method, not whether the handler ran, so a canned successful
    // Login is followed by a hint too.
    if (status.ok() && login) {
        misbehave(identity);
        hint(identity);
    }
}

void Daemon::misbehave(const std::string& identity) {
    if (options_.malformed_push) {
        static constexpr char kNotAnEnvelope[] = "\xff\xff\xff\xff not an envelope";
        server_.push_raw(identity, std::string_view(kNotAnEnvelope, sizeof kNotAnEnvelope - 1));
    }
    // The option is tested first, so the exchange marks the push as done only when there is one to
    // send.
    if (options_.oversized_push != 0 && !std::exchange(oversized_pushed_, true)) {
        wire::v1::Envelope big;
        big.mutable_update_batch()->add_updates()->set_payload(std::string(options_.oversized_push, 'x'));
        server_.push_raw(identity, big.SerializeAsString());
    }
    for (uint32_t i = 0; i < options_.flood_pushes; ++i) {
        wire::v1::Envelope hint;
        hint.mutable_update_hint()->set_sequence(0);
        if (!server_.push(identity, hint).ok())
            break;
    }
}

void Daemon::send_due_answers() {
    auto now = Clock::now();
    // Moves the due answers to the end, both groups keeping their order. With now at 25 and due
    // times 10, 30, 20, the list becomes 30, 10, 20 and the last two are sent, in the order they
    // were queued rather than by due time.
    auto due = std::stable_partition(deferred_.begin(), deferred_.end(),
                                     [&](const Deferred& d) { return d.due > now; });
    for (auto it = due; it != deferred_.end(); ++it)
        send_answer(it->identity, it->call_id, it->status, it->payload, it->login);
    deferred_.erase(due, deferred_.end());
}

const wire::v1::Envelope& Daemon::current_batch() {
    // A size of 0 forces the first build, when both generations are still 0. After that the size
    // is never 0, since even an empty update batch takes its tag and length bytes, so the batch is
    // rebuilt only for a new generation.
    if (batch_generation_ != config_.generation() || batch_size_ == 0) {
        batch_.Clear();
        wire::v1::UpdateBatch* b = batch_.mutable_update_batch();
        b->set_sequence(config_.generation());
        // Before the first configuration a fetch still gets a batch, with sequence 0 and no
        // updates.
        if (config_.generation() != 0)
            config_.values().SerializeToString(b->add_updates()->mutable_payload());
        batch_generation_ = config_.generation();
        batch_size_ = batch_.ByteSizeLong();
    }
    return batch_;
}

void Daemon::serve_fetch(const Incoming& in) {
    const wire::v1::Envelope& batch = current_batch();
    if (Status status = server_.push(in.identity, batch); !status.ok())
        YLOG(YLogger::WARNING, "Configuration {} ({} bytes) not pushed to {}: {}", batch_generation_, batch_size_,
             in.peer != nullptr ? in.peer->name : std::string("a peer"), status.message);
}

void Daemon::hint(const std::string& identity) {
    if (config_.generation() == 0)
        return;
    // Called for its effect on batch_size_: the hint must announce the size of the batch that a
    // fetch will bring for this generation.
    current_batch();
    wire::v1::Envelope hint;
    hint.mutable_update_hint()->set_sequence(config_.generation());
    hint.mutable_update_hint()->set_flags(1);
    hint.mutable_update_hint()->set_batch_size(batch_size_);
    // A client that cannot be reached is dropped from later announcements until it logs in again.
    if (!server_.push(identity, hint).ok())
        logged_in_.erase(identity);
}

void Daemon::watch_config() {
    // Forget clients that said goodbye or vanished.
    for (auto it = logged_in_.begin(); it != logged_in_.end();)
        it = server_.peers().count(*it) != 0 ? std::next(it) : logged_in_.erase(it);
    // The file is looked at first and renewal happens only if it brought nothing, so one check
    // raises the generation by at most one.
    if (!config_.refresh() && !(options_.push_every_ms != 0 && config_.renew()))
        return;
    // A copy, because hint may erase from logged_in_ while this loop runs. With hint_one the
    // client kept is the one whose identity sorts first.
    std::vector<std::string> peers(logged_in_.begin(), logged_in_.end());
    if (options_.hint_one && peers.size() > 1)
        peers.resize(1);
    for (const std::string& identity : peers)
        hint(identity);
}

void Daemon::record(const Incoming& in, const rpc::MethodInfo* method, const google::protobuf::Message* request) {
    const wire::v1::RpcRequest& rpc = in.envelope.rpc_request();
    nlohmann::ordered_json line;
    line["method"] = method != nullptr ? nlohmann::ordered_json(method->name) : nlohmann::ordered_json();
    line["method_id"] = rpc.method_id();
    line["peer"] = in.peer != nullptr ? in.peer->name : std::string();
    if (rpc.has_daemon_request_id())
        line["request_id"] = rpc.daemon_request_id();
    if (rpc.has_local_request_token())
        line["local_request_token"] = rpc.local_request_token();
    line["call"] = in.envelope.call_id() != 0;
    line["frames"] = in.frames.size();
    line["time"] = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Set before the conversion so that the key is present even when the message did not parse or
    // cannot be printed.
    line["message"] = nullptr;
    google::protobuf::util::JsonPrintOptions options;
    // Keeps names such as conf_id as the schema spells them; the default would print confId.
    options.preserve_proto_field_names = true;
    if (std::string json; request != nullptr && google::protobuf::util::MessageToJsonString(*request, &json, options).ok()) {
        line["message"] = nlohmann::ordered_json::parse(json, nullptr, false);
        record_bodies(*request, line["message"]);
    }
    // Bytes that are not valid UTF-8 are replaced in the output; by default dump would throw on
    // them and end the loop.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    FILE* out = record_ != nullptr ? record_ : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    // Flushed per line, so a reader following the record sees a request before its answer is sent.
    std::fflush(out);
}

}  // namespace pallix::devd
