/*
 * Links the Job Queue objects to the daemon over RPC. ConnectorHandler keeps the connectors by
 * endpoint, and init() gives a connector a client, its own or the borrowed process client, with a
 * stub on top. An operation checks the Queue object if it is given one, fills a request, sends it
 * through call() and builds Queue or Job objects from the reply. A failed call ends in
 * warn_and_fail(), which does not return, so code after call() can rely on a good status.
 * Operations need init() to have run, and done() undoes it.
 */
#include "jq/jq_connector.h"

#include <chrono>
#include <thread>

#include "YLogger.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "queue/lib/norvphp_rpc_client.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "queue/lib/norvphp_rpc_send.h"
#include "pallix/rpc/Registry.h"
#include "pallix/rpc/jobqueue/v1/jobqueue.rpc.h"
#include "pallix/rpc/php/v1/php.rpc.h"
#include "pallix/rpc/v1/daemon.pb.h"
#include "pallix/transport/Client.h"

namespace NorvPHP::JQ {

namespace jq = pallix::rpc::jobqueue::v1;
namespace php_v1 = pallix::rpc::php::v1;
using Stub = jq::JobQueueServiceStub;
using pallix::rpc::Status;

namespace {

constexpr uint32_t kQueueNameKey = 1;
constexpr uint32_t kJobQueueIdKey = 2;
constexpr uint32_t kJobTraceparentKey = 24;
constexpr int32_t kPollMs = 10;
// The largest whole number of seconds whose milliseconds fit a signed 32-bit integer: 2147483 *
// 1000 = 2147483000, while one second more would pass 2147483647.
constexpr int64_t kMaxTimeoutSeconds = 2147483;

::JQ::Error error_of(uint32_t code) {
    switch (code) {
    case Status::INVALID_ARGUMENT: return ::JQ::Error::InvalidArgument;
    case Status::NOT_IMPLEMENTED: return ::JQ::Error::InvalidMethod;
    case Status::NETWORK_ERROR: return ::JQ::Error::NetworkError;
    // A status without a case of its own is reported as ServerError, so a new code needs a case
    // above to be told apart.
    default: return ::JQ::Error::ServerError;
    }
}

// Callers depend on this never returning: they go on to use the reply or the client right after
// their check, with no return statement of their own.
[[noreturn]] void warn_and_fail(::JQ::Error error, const std::string& text) {
    YLOG(YLogger::WARNING, "{}", text);
    fail(error, text);
}

// The connector's own client logs in as the process client does, with the process's identity.
Status connector_login(pallix::transport::Client& client) {
    pallix::rpc::v1::LoginResponse response;
    return rpc::login(client, rpc::process_identity(), response);
}

// The connection time-out in force on the client in use for one call, connecting included; the
// borrowed process client gets its own time-outs back afterwards.
class CallTimeouts {
public:
    // The old values are read in the initialiser list, before the body overwrites them. The client
    // must outlive this object, because the destructor writes to it.
    CallTimeouts(pallix::transport::Client& client, uint32_t timeout_ms)
        : client_(client),
          reply_ms_(client.config().reply_timeout_ms),
          send_ms_(client.config().send_timeout_ms) {
        client_.set_timeouts(timeout_ms, timeout_ms);
    }
    // Running in the destructor, the reset also happens when the scope is left by an exception.
    ~CallTimeouts() { client_.set_timeouts(reply_ms_, send_ms_); }
    CallTimeouts(const CallTimeouts&) = delete;
    CallTimeouts& operator=(const CallTimeouts&) = delete;

private:
    pallix::transport::Client& client_;
    uint32_t reply_ms_;
    uint32_t send_ms_;
};

// Selects by id alone, so the name held in the Queue object plays no part in which queue is meant.
void select_by_id(jq::QueueSelector& selector, const Queue& queue) { selector.set_id(queue.id); }

}  // namespace

uint32_t connection_timeout_ms(int64_t seconds) {
    // 0 or below would mean no wait at all (or none at the transport's discretion): clamp.
    const int64_t clamped = std::clamp<int64_t>(seconds, kMinConnectionTimeout, kMaxTimeoutSeconds);
    // A setting of 5 gives 5000, and 3000000 is first cut to 2147483 and gives 2147483000. The
    // product is formed in 64 bits and, thanks to the upper bound, fits the 32-bit result.
    return static_cast<uint32_t>(clamped * 1000);
}

Connector::Connector() { YLOG(YLogger::DEBUG, "Job Queue connector instance {} created", static_cast<void*>(this)); }

Connector::~Connector() {
    done();
    YLOG(YLogger::DEBUG, "Job Queue connector instance {} destroyed", static_cast<void*>(this));
}

void Connector::init(const std::optional<std::string>& endpoint) {
    // Checked first because *host is used below as the node name when node_name() has none.
    const auto& host = Globals::host_name();
    if (!host)
        warn_and_fail(::JQ::Error::NotInitialized, "Failed to get host name");
    const int64_t configured = NORVPHP_G(jobqueue.daemon_connection_timeout);
    // This only warns. connection_timeout_ms() raises the value, so a low setting does not keep
    // the connector from starting.
    if (configured < kMinConnectionTimeout)
        YLOG(YLogger::WARNING, "pallix.jobqueue.daemon_connection_timeout {} is below {} second; using {}",
             configured, kMinConnectionTimeout, kMinConnectionTimeout);
    timeout_ms_ = connection_timeout_ms(configured);
    if (endpoint) {
        pallix::transport::ClientConfig config =
            rpc::client_config(Globals::rpc_zeromq_ctx(), *endpoint, Globals::node_name().value_or(*host));
        config.reply_timeout_ms = timeout_ms_;
        config.send_timeout_ms = timeout_ms_;
        config.on_connect = {connector_login};
        // If init() runs again, the earlier client is destroyed before the next one is built, so
        // the two never exist side by side. client_ is then a plain pointer to what own_client_
        // owns.
        own_client_.reset();
        own_client_ = std::make_unique<pallix::transport::Client>(std::move(config));
        client_ = own_client_.get();
        endpoint_ = *endpoint;
    } else {
        Globals* globals = NORVPHP_G(globals);
        // The process client is borrowed and not stored in own_client_. done() resets only
        // own_client_, so it leaves the borrowed client running for its other users.
        client_ = globals != nullptr ? globals->client() : nullptr;
        if (client_ == nullptr)
            warn_and_fail(::JQ::Error::NotInitialized, "No norv-rpc transport client");
        endpoint_ = client_->config().endpoint;
    }
    stub_ = std::make_unique<Stub>(client_);
    initialised_ = true;
}

// Can be called more than once, as the destructor does after an explicit call: each step accepts a
// state that is already empty.
void Connector::done() {
    // The stub was built on the raw client pointer, so it goes before the client does.
    stub_.reset();
    client_ = nullptr;
    if (own_client_) {
        // Two different resets: this one is the client's own method, the next is that of the smart
        // pointer and destroys the client.
        own_client_->reset();
        own_client_.reset();
    }
    initialised_ = false;
}

template <typename Request, typename Response, typename Method>
void Connector::call(Method method, const Request& request, Response& response) {
    // This status stands when there is no stub or client. A call before init() or after done()
    // therefore fails on the same path as a daemon error, as ServerError.
    Status status{Status::INTERNAL, "Client is not initialized"};
    if (stub_ && client_ != nullptr) {
        // Lives only for this block, so the client has its former time-outs back before a failure
        // is reported below.
        CallTimeouts timeouts(*client_, timeout_ms_);
        status = ((*stub_).*method)(request, response);
    }
    if (!status.ok())
        warn_and_fail(error_of(status.code), status.message);
}

template <typename Object, typename Messages>
std::vector<Object> Connector::objects_of(const Messages& messages) {
    // shared_from_this() requires the connector to be owned by a shared_ptr, as get_connector()
    // creates it; a connector on the stack would make it throw.
    std::vector<Object> objects;
    objects.reserve(static_cast<size_t>(messages.size()));
    for (const auto& message : messages)
        objects.emplace_back(shared_from_this(), message);
    return objects;
}

Queue Connector::get_default_queue() {
    jq::GetDefaultQueueResponse response;
    call(&Stub::GetDefaultQueue, jq::GetDefaultQueueRequest(), response);
    // A good status does not promise a queue in the reply. Without this check the Queue would be
    // built from an empty default message. The other methods that return a single object test for
    // the same reason.
    if (!response.has_queue())
        warn_and_fail(::JQ::Error::ServerError, "Daemon failed to retrieve the default queue");
    return Queue(shared_from_this(), response.queue());
}

std::vector<Queue> Connector::get_queues() {
    jq::GetQueuesResponse response;
    call(&Stub::GetQueues, jq::GetQueuesRequest(), response);
    return objects_of<Queue>(response.queues());
}

Queue Connector::get_queue(const std::string& name) {
    jq::GetQueueRequest request;
    request.mutable_queue()->set_name(name);
    jq::GetQueueResponse response;
    call(&Stub::GetQueue, request, response);
    if (!response.has_queue())
        warn_and_fail(::JQ::Error::ServerError, "Failed to retrieve queue from the Job Queue daemon");
    return Queue(shared_from_this(), response.queue());
}

void Connector::refresh_queue(Queue& queue) {
    validate_queue(queue);
    jq::GetQueueRequest request;
    select_by_id(*request.mutable_queue(), queue);
    jq::GetQueueResponse response;
    call(&Stub::GetQueue, request, response);
    if (!response.has_queue())
        warn_and_fail(::JQ::Error::ServerError, "Failed to refresh queue from the daemon");
    // The assignment comes last, so the caller's object keeps its old contents when the call fails
    // or the reply has no queue.
    queue = Queue(shared_from_this(), response.queue());
}

bool Connector::has_queue(const std::string& name) {
    jq::HasQueueRequest request;
    request.mutable_queue()->set_name(name);
    jq::HasQueueResponse response;
    call(&Stub::HasQueue, request, response);
    // A queue that does not exist is a normal answer here, given as false; only a failed call is
    // an error.
    return response.exists();
}

Queue Connector::create_queue(const std::string& name, const QueueDefinition* definition) {
    jq::CreateQueueRequest request;
    // The name is written apart from the definition, so a queue can be created with no definition
    // at all.
    write_string(*request.mutable_attrs(), kQueueNameKey, name);
    if (definition != nullptr)
        definition->to_protobuf(*request.mutable_attrs());
    jq::CreateQueueResponse response;
    call(&Stub::CreateQueue, request, response);
    if (!response.has_queue())
        warn_and_fail(::JQ::Error::ServerError, "Daemon failed to create the queue");
    return Queue(shared_from_this(), response.queue());
}

Queue Connector::modify_queue(const std::string& name, const QueueDefinition& definition) {
    jq::ModifyQueueRequest request;
    request.mutable_queue()->set_name(name);
    // The name is sent twice: in the selector, to find the queue, and in the attribute list next
    // to the definition.
    write_string(*request.mutable_attrs(), kQueueNameKey, name);
    definition.to_protobuf(*request.mutable_attrs());
    jq::ModifyQueueResponse response;
    call(&Stub::ModifyQueue, request, response);
    if (!response.has_queue())
        warn_and_fail(::JQ::Error::ServerError, "Daemon failed to modify the queue");
    return Queue(shared_from_this(), response.queue());
}

void Connector::delete_queue(Queue& queue) {
    validate_queue(queue);
    jq::QueueSelector selector;
    select_by_id(selector, queue);
    delete_queue(selector);
    // Set only once the daemon has accepted the deletion; from here on validate_queue() refuses
    // this object. Other Queue objects for the same queue are not marked.
    queue.status = ::JQ::Queue::DELETED;
}

void Connector::delete_queue(const std::string& name) {
    jq::QueueSelector selector;
    selector.set_name(name);
    delete_queue(selector);
}

void Connector::delete_queue(const jq::QueueSelector& selector) {
    jq::DeleteQueueRequest request;
    *request.mutable_queue() = selector;
    jq::DeleteQueueResponse response;
    call(&Stub::DeleteQueue, request, response);
}

bool Connector::is_queue_suspended(Queue& queue) {
    validate_queue(queue);
    jq::IsQueueSuspendedRequest request;
    select_by_id(*request.mutable_queue(), queue);
    jq::IsQueueSuspendedResponse response;
    call(&Stub::IsQueueSuspended, request, response);
    return response.suspended();
}

void Connector::wait_for_state(Queue& queue, int32_t timeout, bool suspended) {
    // A timeout below 1 means no waiting: the request has been made, but queue.status keeps its
    // old value because nobody has seen the change.
    if (timeout < 1)
        return;
    // The budget counts sleeping time only, 10 ms a round, so a timeout of 2 allows 2000 / 10 =
    // 200 checks. The time spent in the calls themselves comes on top, and the real wait can be
    // longer than the timeout.
    int64_t budget = static_cast<int64_t>(timeout) * 1000;
    do {
        // The state is checked before the first sleep, so a queue that is already there returns
        // without delay. The status is updated only from what the daemon reports.
        if (is_queue_suspended(queue) == suspended) {
            queue.status = suspended ? ::JQ::Queue::SUSPENDED : ::JQ::Queue::RUNNING;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        budget -= kPollMs;
    } while (budget > 0);
    warn_and_fail(::JQ::Error::Timeout, suspended ? "Timed out waiting for the queue to be suspended"
                                                  : "Timed out waiting for the queue to be resumed");
}

void Connector::suspend_queue(Queue& queue, int32_t timeout) {
    validate_queue(queue);
    jq::SuspendQueueRequest request;
    select_by_id(*request.mutable_queue(), queue);
    jq::SuspendQueueResponse response;
    call(&Stub::SuspendQueue, request, response);
    // The call above only hands in the request; whether the queue has really stopped is found out
    // by polling.
    wait_for_state(queue, timeout, true);
}

void Connector::resume_queue(Queue& queue, int32_t timeout) {
    validate_queue(queue);
    jq::ResumeQueueRequest request;
    select_by_id(*request.mutable_queue(), queue);
    jq::ResumeQueueResponse response;
    call(&Stub::ResumeQueue, request, response);
    wait_for_state(queue, timeout, false);
}

Job Connector::queue_job(const Queue& queue, const JobDefinition& definition, const JobOptions* options,
                         const Schedule* schedule) {
    validate_queue(queue);
    jq::ScheduleJobRequest request;
    select_by_id(*request.mutable_queue(), queue);
    // The queue id, the trace context, the definition, the options and the schedule all write into
    // this one list. Options and schedule are optional, and a null pointer leaves them out.
    AttrList& attrs = *request.mutable_attrs();
    write_int(attrs, kJobQueueIdKey, queue.id);
    // The job carries the traceparent of the request that queued it. Without globals, a current
    // request or a traceparent the attribute is left out and the job is still queued.
    if (const Request* current = NORVPHP_G(globals) != nullptr ? NORVPHP_G(globals)->request() : nullptr;
        current != nullptr && current->traceparent())
        write_string(attrs, kJobTraceparentKey, *current->traceparent());
    definition.to_protobuf(attrs);
    if (options != nullptr)
        options->to_protobuf(attrs);
    if (schedule != nullptr)
        schedule->to_protobuf(attrs);
    jq::ScheduleJobResponse response;
    call(&Stub::ScheduleJob, request, response);
    if (!response.has_job())
        warn_and_fail(::JQ::Error::ServerError, "Daemon failed to queue the job");
    // Comes after the has_job() check because the event takes its ids from the daemon's reply.
    send_job_scheduled_event(response.job());
    return Job(shared_from_this(), response.job());
}

void Connector::delete_job(const Queue& queue, int64_t job_id) {
    validate_queue(queue);
    jq::DeleteJobRequest request;
    request.mutable_job()->set_id(job_id);
    // The job is identified by its id together with its queue, not by the id alone.
    select_by_id(*request.mutable_job()->mutable_queue(), queue);
    jq::DeleteJobResponse response;
    call(&Stub::DeleteJob, request, response);
}

std::vector<Job> Connector::get_jobs(const Queue& queue) { return find_jobs(queue, nullptr); }

std::vector<Job> Connector::get_jobs_by_name(const Queue& queue, const std::string& name) {
    return find_jobs(queue, &name);
}

std::vector<Job> Connector::find_jobs(const Queue& queue, const std::string* name) {
    validate_queue(queue);
    jq::GetJobsRequest request;
    // A null name sets no filter, which lets get_jobs() and get_jobs_by_name() share this method.
    if (name != nullptr)
        request.mutable_jobs()->set_name(*name);
    select_by_id(*request.mutable_jobs()->mutable_queue(), queue);
    jq::GetJobsResponse response;
    call(&Stub::GetJobs, request, response);
    return objects_of<Job>(response.jobs());
}

Job Connector::get_job(int64_t id, const Queue* queue) {
    // The queue is optional. Without one the daemon gets just the job id; with one it must pass
    // the same checks as elsewhere.
    if (queue != nullptr)
        validate_queue(*queue);
    jq::GetJobRequest request;
    request.mutable_job()->set_id(id);
    if (queue != nullptr)
        select_by_id(*request.mutable_job()->mutable_queue(), *queue);
    jq::GetJobResponse response;
    call(&Stub::GetJob, request, response);
    if (!response.has_job())
        warn_and_fail(::JQ::Error::ServerError, "Failed to retrieve job from the Job Queue daemon");
    return Job(shared_from_this(), response.job());
}

void Connector::validate_queue(const Queue& queue) const {
    // Looks only at what this object knows. A queue deleted by name or by another process still
    // passes, and it is then up to the daemon to answer for it.
    if (!queue.valid || queue.status == ::JQ::Queue::DELETED || queue.id == 0)
        warn_and_fail(::JQ::Error::InvalidArgument,
                      "The Queue object is not valid (deleted or never added to the Job Queue)");
    // An id has meaning only for the daemon that issued it. Sent over another connection, the same
    // number could select a different queue.
    if (queue.ctx.get() != this)
        warn_and_fail(::JQ::Error::InvalidArgument, "The Queue object does not belong to this Job Queue connection");
}

void Connector::send_job_scheduled_event(const jq::Job& job) const {
    if (!job.has_job_id())
        return;
    const Request* current = NORVPHP_G(globals) != nullptr ? NORVPHP_G(globals)->request() : nullptr;
    // The event is sent with the token of the current request, so without a request there is
    // nothing to attach it to. The job has been queued by then, and skipping the event does not
    // undo that.
    if (current == nullptr) {
        YLOG(YLogger::DEBUG, "No NorvPHP request instance, JQ_JOB_SCHEDULED_EVENT will be not sent");
        return;
    }
    rpc::Queue* queue = rpc::Queue::instance();
    if (queue == nullptr) {
        YLOG(YLogger::DEBUG, "No norv-rpc queue instance, JQ_JOB_SCHEDULED_EVENT will be not sent");
        return;
    }
    php_v1::NotifyRequest message;
    const YTime::Timestamp now = YTime::now();
    message.mutable_timestamp()->set_seconds(now.sec);
    message.mutable_timestamp()->set_nanos(now.nsec);
    php_v1::JobInfo* info = message.mutable_job_scheduled()->mutable_job();
    // A missing queue id is sent as 0, the value that validate_queue() also takes to mean no
    // queue.
    info->set_queue_id(job.job_id().has_queue_id() ? job.job_id().queue_id().id() : 0);
    info->set_job_id(job.job_id().id());
    rpc::send<php_v1::AsyncPhpServiceStub<rpc::Queue>>(
        {"Failed to send JQ_JOB_SCHEDULED_EVENT: no norv-rpc queue", "Failed to send JQ_JOB_SCHEDULED_EVENT: {}"},
        [&](auto& stub) { return stub.Notify(current->token(), message); });
}

bool Connector::minit(int, int) {
    // The chain stops at the first step that fails, and the steps after it do not run. Exception
    // comes first.
    return Exception::minit() && job_queue_minit() && schedule_minit() && job_options_minit() && queue_minit() &&
           job_minit() && job_definition_minit();
}

void Connector::mshutdown(int, int) { job_definition_mshutdown(); }

bool ConnectorHandler::minit(int type, int module_number) {
    if (!NORVPHP_G(jobqueue.enable) || !(Globals::isSupportedSapi() || Globals::isCliMode())) {
        YLOG(YLogger::BANNER, "Pallix Job Queue disabled for this SAPI");
        // Clearing the setting makes mshutdown() skip the cleanup of what was never set up.
        // Returning true keeps a disabled Job Queue from counting as a failed start.
        NORVPHP_G(jobqueue.enable) = false;
        return true;
    }
    return Connector::minit(type, module_number);
}

void ConnectorHandler::mshutdown(int type, int module_number) {
    if (NORVPHP_G(jobqueue.enable))
        Connector::mshutdown(type, module_number);
}

std::shared_ptr<Connector> ConnectorHandler::get_connector(const std::optional<std::string>& endpoint) {
    const std::string default_uri = is_set(NORVPHP_G(daemon_uri)) ? NORVPHP_G(daemon_uri) : "";
    // No endpoint and an endpoint equal to daemon_uri give the same key and so share a connector.
    // Whichever call comes first decides the client: an explicit endpoint gets its own even when
    // it equals the default.
    const std::string key = endpoint && *endpoint != default_uri ? *endpoint : default_uri;
    if (auto found = connectors_.find(key); found != connectors_.end())
        return found->second;
    auto connector = std::make_shared<Connector>();
    connector->init(endpoint);
    // Stored only after init() has returned, so a failed init() leaves no half-built connector in
    // the map and the next call tries again.
    connectors_.emplace(key, connector);
    return connector;
}

void ConnectorHandler::release_connector(const std::shared_ptr<Connector>& connector) {
    // Erasing gives up the map's share only; whoever still holds the pointer keeps the connector
    // alive.
    if (connector && connector->initialised())
        connectors_.erase(connector->endpoint());
}

}  // namespace NorvPHP::JQ
