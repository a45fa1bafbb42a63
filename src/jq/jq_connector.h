#pragma once
// The job-queue client's road to the daemon's job-queue service: one connector per endpoint per
// process, each a blocking client on the PHP thread. The default endpoint borrows the process
// transport client; any other endpoint gets a client of its own, configured and logged in as the
// process client is. Each wait of a call (for the connection, for the answer) is bounded by
// pallix.jobqueue.daemon_connection_timeout.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/norvphp_hook.h"
#include "jq/jq_values.h"

namespace pallix::transport {
class Client;
}
namespace pallix::rpc::jobqueue::v1 {
class JobQueueServiceStub;
class QueueSelector;
}

namespace NorvPHP {
class Globals;
}

namespace NorvPHP::JQ {

class Connector : public std::enable_shared_from_this<Connector> {
public:
    Connector();
    ~Connector();
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    void init(const std::optional<std::string>& endpoint);
    void done();
    bool initialised() const { return initialised_; }
    const std::string& endpoint() const { return endpoint_; }

    Queue get_default_queue();
    std::vector<Queue> get_queues();
    Queue get_queue(const std::string& name);
    void refresh_queue(Queue& queue);
    bool has_queue(const std::string& name);
    Queue create_queue(const std::string& name, const QueueDefinition* definition);
    Queue modify_queue(const std::string& name, const QueueDefinition& definition);
    void delete_queue(Queue& queue);
    void delete_queue(const std::string& name);
    bool is_queue_suspended(Queue& queue);
    void suspend_queue(Queue& queue, int32_t timeout);
    void resume_queue(Queue& queue, int32_t timeout);
    Job queue_job(const Queue& queue, const JobDefinition& definition, const JobOptions* options,
                  const Schedule* schedule);
    void delete_job(const Queue& queue, int64_t job_id);
    std::vector<Job> get_jobs(const Queue& queue);
    std::vector<Job> get_jobs_by_name(const Queue& queue, const std::string& name);
    Job get_job(int64_t id, const Queue* queue);
    void validate_queue(const Queue& queue) const;
    void send_job_scheduled_event(const pallix::rpc::jobqueue::v1::Job& job) const;

    // Registers the job-queue PHP classes; false fails MINIT.
    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);

private:
    // One call through the stub: a status other than success is logged and thrown.
    template <typename Request, typename Response, typename Method>
    void call(Method method, const Request& request, Response& response);
    void wait_for_state(Queue& queue, int32_t timeout, bool suspended);
    void delete_queue(const pallix::rpc::jobqueue::v1::QueueSelector& selector);
    // The queue's jobs, those of one name when name is given.
    std::vector<Job> find_jobs(const Queue& queue, const std::string* name);
    // The client objects (Queue, Job) of a response's messages.
    template <typename Object, typename Messages>
    std::vector<Object> objects_of(const Messages& messages);

    bool initialised_ = false;
    std::string endpoint_;
    // pallix.jobqueue.daemon_connection_timeout: both time-outs of every call, on either client.
    uint32_t timeout_ms_ = 0;
    pallix::transport::Client* client_ = nullptr;
    std::unique_ptr<pallix::transport::Client> own_client_;
    std::unique_ptr<pallix::rpc::jobqueue::v1::JobQueueServiceStub> stub_;
};

// The process's connectors, one per endpoint; its module start-up registers the job-queue classes
// where the job queue is on for this SAPI.
class ConnectorHandler : public Hook, public HookInstance<ConnectorHandler> {
public:
    explicit ConnectorHandler(Globals& globals) : globals_(globals) {}
    // Connectors live until the process globals are destroyed.
    ~ConnectorHandler() override = default;
    ConnectorHandler(const ConnectorHandler&) = delete;
    ConnectorHandler& operator=(const ConnectorHandler&) = delete;

    bool minit(int type, int module_number) override;
    void mshutdown(int type, int module_number) override;

    std::shared_ptr<Connector> get_connector(const std::optional<std::string>& endpoint);
    void release_connector(const std::shared_ptr<Connector>& connector);

private:
    [[maybe_unused]] Globals& globals_;
    std::map<std::string, std::shared_ptr<Connector>> connectors_;
};

// The smallest connection time-out a connector's own client gets, in seconds.
inline constexpr int64_t kMinConnectionTimeout = 1;
// pallix.jobqueue.daemon_connection_timeout in milliseconds, clamped to 1 to 2147483 seconds.
uint32_t connection_timeout_ms(int64_t seconds);

}  // namespace NorvPHP::JQ
