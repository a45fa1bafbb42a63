/*
 * Answers job-queue calls from two in-memory maps, one of queues and one of jobs, both keyed by
 * ids counted up from 1. handle() picks a branch by method name, casts request and response to
 * that method's message types, looks up the queue or job through its selector and writes the reply
 * in place. A job is tied to its queue by the queue id copied into its own job id, so deleting a
 * queue also has to sweep the job map. The maps and counters are used without a lock, so calls on
 * one object must not overlap.
 */
#include "JobQueueService.h"

#include <ctime>

#include <fmt/format.h>

#include "CronSchedule.h"
#include "YTime.h"
#include "pallix/rpc/jobqueue/v1/jobqueue.rpc.h"

namespace pallix::devd {

using rpc::Status;
namespace jq = rpc::jobqueue::v1;
using Service = jq::JobQueueService;

namespace {

// Job attribute keys the daemon reads.
constexpr uint32_t kJobType = 1;
constexpr uint32_t kScheduledTime = 7;
constexpr uint32_t kCron = 8;
constexpr uint32_t kBodyParams = 12;
constexpr uint32_t kRawBody = 17;
// Queue attribute key of the name.
constexpr uint32_t kQueueName = 1;
// Values of a job's status field. The first two are chosen by whether the run info has a scheduled
// time, both when a job is created and when it is resumed.
constexpr uint32_t kJobStatusCreated = 0;
constexpr uint32_t kJobStatusScheduled = 1;
constexpr uint32_t kJobStatusSuspended = 4;

// The casts below are unchecked: T has to be the message type that belongs to the method name just
// compared, otherwise the access is undefined behaviour.
template <typename T>
const T& as(const google::protobuf::Message& m) {
    return static_cast<const T&>(m);
}
template <typename T>
T& as(google::protobuf::Message& m) {
    return static_cast<T&>(m);
}

// The message field `name` of a request whose methods share one request shape.
template <typename T>
const T& field(const google::protobuf::Message& request, const char* name) {
    // Reflection finds the field by name, so one branch can serve several unrelated request types.
    // Each of them must have a message field of this name and of type T, because neither is
    // checked here.
    return static_cast<const T&>(
        request.GetReflection()->GetMessage(request, request.GetDescriptor()->FindFieldByName(name)));
}

void set_now(google::protobuf::Timestamp& out) {
    const YTime::Timestamp now = YTime::now();
    out.set_seconds(now.sec);
    out.set_nanos(now.nsec);
}

// A name wins over an id and is quoted, so a queue named 7 reads '7' in an error while the id 7
// reads 7.
std::string selector_text(const jq::QueueSelector& selector) {
    return selector.has_name() ? fmt::format("'{}'", selector.name()) : fmt::format("{}", selector.id());
}

}  // namespace

// The default queue takes id 1. Ids only grow and this queue cannot be deleted, so it stays the
// first entry of the ordered map, which is how GetDefaultQueue and DeleteQueue recognise it.
JobQueueService::JobQueueService(std::chrono::milliseconds state_delay) : state_delay_(state_delay) {
    QueueState& queue = queues_[next_queue_id_];
    queue.message.mutable_queue_id()->set_name("default");
    // The counter moves on only here, after it has served as the map key, so that the key and the
    // id in the message are the same number.
    queue.message.mutable_queue_id()->set_id(next_queue_id_++);
}

// Has to stay in step with the branches of handle(), including the job methods that share its last
// branch and are not all compared by name there.
std::vector<std::string> JobQueueService::method_names() {
    return {
        std::string(Service::HasQueue_method_name),        std::string(Service::GetQueue_method_name),
        std::string(Service::GetDefaultQueue_method_name), std::string(Service::GetQueues_method_name),
        std::string(Service::IsQueueSuspended_method_name), std::string(Service::SuspendQueue_method_name),
        std::string(Service::ResumeQueue_method_name),     std::string(Service::AreQueuesSuspended_method_name),
        std::string(Service::SuspendAllQueues_method_name), std::string(Service::ResumeAllQueues_method_name),
        std::string(Service::CreateQueue_method_name),     std::string(Service::ModifyQueue_method_name),
        std::string(Service::DeleteQueue_method_name),     std::string(Service::HasJob_method_name),
        std::string(Service::GetJob_method_name),          std::string(Service::GetJobs_method_name),
        std::string(Service::ScheduleJob_method_name),     std::string(Service::ModifyJob_method_name),
        std::string(Service::DeleteJob_method_name),       std::string(Service::SuspendJob_method_name),
        std::string(Service::ResumeJob_method_name),       std::string(Service::IsJobSuspended_method_name),
        std::string(Service::RunNow_method_name),
    };
}

// Scans in id order and returns the first queue that matches by id or by name; one match is enough
// when the selector carries both. A selector with neither matches nothing. The pointer goes into
// the map and holds until that queue is erased.
JobQueueService::QueueState* JobQueueService::find_queue(const jq::QueueSelector& selector) {
    for (auto& [id, queue] : queues_) {
        const jq::QueueId& qid = queue.message.queue_id();
        if ((selector.has_id() && qid.id() == selector.id()) || (selector.has_name() && qid.name() == selector.name()))
            return &queue;
    }
    return nullptr;
}

Status JobQueueService::missing_queue(const jq::QueueSelector& selector) const {
    return {Status::INVALID_ARGUMENT, fmt::format("Queue {} does not exist", selector_text(selector))};
}

// Only an id can identify a job. A queue in the selector narrows the match: unlike in find_queue,
// each part of it that is given, id and name, has to agree with the queue recorded in the job, or
// the job counts as not found.
jq::Job* JobQueueService::find_job(const jq::JobSelector& selector) {
    auto it = jobs_.find(selector.id());
    if (it == jobs_.end() || !selector.has_id())
        return nullptr;
    if (selector.has_queue()) {
        const jq::QueueId& qid = it->second.job_id().queue_id();
        const jq::QueueSelector& q = selector.queue();
        if ((q.has_id() && q.id() != qid.id()) || (q.has_name() && q.name() != qid.name()))
            return nullptr;
    }
    return &it->second;
}

// With a delay of 500 ms, a suspend at 1000 ms sets suspended and puts suspended_since at 1500 ms.
// A query at 1200 ms gets the negated flag, false, and one at 1500 ms gets true. A new queue has
// the clock's epoch as suspended_since, so its flag counts at once.
bool JobQueueService::is_suspended(const QueueState& queue) const {
    // Until the change takes effect the queue shows its earlier state.
    return Clock::now() >= queue.suspended_since ? queue.suspended : !queue.suspended;
}

void JobQueueService::set_suspended(QueueState& queue, bool suspended) {
    // Repeating a state that has already taken effect changes nothing, so the queue does not flip
    // back for another delay. Repeating one that is still pending goes on and starts the delay
    // again.
    if (queue.suspended == suspended && Clock::now() >= queue.suspended_since)
        return;
    queue.suspended = suspended;
    queue.suspended_since = Clock::now() + state_delay_;
    // The status in the queue message changes at once; only is_suspended() waits for the delay.
    queue.message.set_status(suspended ? 1 : 0);
}

// Builds the job directly in the caller's message, which is the reply, and stores a copy at the
// end. The queue, the job type and any cron expression that is used are checked before an id is
// drawn or the job map is touched, so a refused request leaves the service's state as it was.
Status JobQueueService::schedule(const jq::ScheduleJobRequest& request, jq::Job& job) {
    QueueState* queue = find_queue(request.queue());
    if (queue == nullptr)
        return missing_queue(request.queue());
    const auto& attrs = request.attrs().attrs();
    // Returns a pointer into the request's map, or null for an absent key. The value may hold any
    // kind, so callers test for the kind they need before reading it.
    auto attr = [&](uint32_t key) -> const rpc::php::v1::ZVal* {
        auto it = attrs.find(key);
        return it == attrs.end() ? nullptr : &it->second;
    };
    const rpc::php::v1::ZVal* type = attr(kJobType);
    // Only types 0 and 1 are accepted, which also makes the later cast to an unsigned value
    // lossless.
    if (type == nullptr || !type->has_int_value() || type->int_value() < 0 || type->int_value() > 1)
        return {Status::INVALID_ARGUMENT, "Job type missing or unknown"};

    // An explicit timestamp wins, and the cron expression is then not even parsed. A scheduled
    // time of another kind is passed over, and cron gets its turn.
    jq::JobRunInfo* run = job.mutable_run_info();
    if (const rpc::php::v1::ZVal* at = attr(kScheduledTime); at != nullptr && at->has_timestamp_value()) {
        *run->mutable_scheduled_time() = at->timestamp_value();
    } else if (const rpc::php::v1::ZVal* cron = attr(kCron); cron != nullptr && cron->has_string_value()) {
        CronSchedule schedule(cron->string_value(), true);
        if (!schedule.valid())
            return {Status::INVALID_ARGUMENT, fmt::format("Invalid cron expression: {}", schedule.error())};
        // If the expression yields no next time, scheduled_time stays unset and the job is stored
        // as created instead of scheduled.
        if (auto next = schedule.next_after(static_cast<long long>(std::time(nullptr))))
            run->mutable_scheduled_time()->set_seconds(*next);
    }

    job.mutable_job_id()->set_id(next_job_id_++);
    *job.mutable_job_id()->mutable_queue_id() = queue->message.queue_id();
    jq::JobDef* def = job.mutable_definition();
    def->set_type(static_cast<uint32_t>(type->int_value()));
    *def->mutable_attrs() = request.attrs();
    // A raw body wins over JSON parameters. With neither, or with values of other kinds, the body
    // stays unset and the job is still accepted.
    if (const rpc::php::v1::ZVal* raw = attr(kRawBody); raw != nullptr && raw->has_string_value())
        def->set_body(raw->string_value());
    else if (const rpc::php::v1::ZVal* params = attr(kBodyParams); params != nullptr && params->has_json_value())
        def->set_body(params->json_value());
    set_now(*job.mutable_creation_time());
    job.set_status(run->has_scheduled_time() ? kJobStatusScheduled : kJobStatusCreated);
    // The map gets its own copy, so later changes to the stored job do not reach the reply.
    jobs_[job.job_id().id()] = job;
    return {};
}

// Compares the method with the served names in turn. A failed lookup that matters to the caller
// comes back as INVALID_ARGUMENT with a text; success is a default Status with the results in
// response. The method must be one from method_names(), because the last branch takes whatever is
// left to be a job method with a "job" field.
Status JobQueueService::handle(const std::string& method, const google::protobuf::Message& request,
                               google::protobuf::Message& response) {
    if (method == Service::HasQueue_method_name) {
        as<jq::HasQueueResponse>(response).set_exists(find_queue(as<jq::HasQueueRequest>(request).queue()) != nullptr);
    } else if (method == Service::GetQueue_method_name) {
        // An unknown queue is answered without one.
        if (QueueState* queue = find_queue(as<jq::GetQueueRequest>(request).queue()))
            *as<jq::GetQueueResponse>(response).mutable_queue() = queue->message;
    } else if (method == Service::GetDefaultQueue_method_name) {
        *as<jq::GetDefaultQueueResponse>(response).mutable_queue() = queues_.begin()->second.message;
    } else if (method == Service::GetQueues_method_name) {
        for (const auto& [id, queue] : queues_)
            *as<jq::GetQueuesResponse>(response).add_queues() = queue.message;
    } else if (method == Service::IsQueueSuspended_method_name || method == Service::SuspendQueue_method_name ||
               method == Service::ResumeQueue_method_name) {
        // The three request types differ, but each is read through its "queue" field, so the
        // lookup and the error are written once.
        const auto& selector = field<jq::QueueSelector>(request, "queue");
        QueueState* queue = find_queue(selector);
        if (queue == nullptr)
            return missing_queue(selector);
        if (method == Service::IsQueueSuspended_method_name)
            as<jq::IsQueueSuspendedResponse>(response).set_suspended(is_suspended(*queue));
        else
            set_suspended(*queue, method == Service::SuspendQueue_method_name);
    } else if (method == Service::AreQueuesSuspended_method_name) {
        bool all = true;
        // One queue that is not suspended makes the answer false. The default queue always exists,
        // so true never comes from an empty map.
        for (const auto& [id, queue] : queues_)
            all = all && is_suspended(queue);
        as<jq::AreQueuesSuspendedResponse>(response).set_suspended(all);
    } else if (method == Service::SuspendAllQueues_method_name || method == Service::ResumeAllQueues_method_name) {
        for (auto& [id, queue] : queues_)
            set_suspended(queue, method == Service::SuspendAllQueues_method_name);
    } else if (method == Service::CreateQueue_method_name) {
        const jq::AttrList& attrs = as<jq::CreateQueueRequest>(request).attrs();
        auto name = attrs.attrs().find(kQueueName);
        if (name == attrs.attrs().end() || !name->second.has_string_value() || name->second.string_value().empty())
            return {Status::INVALID_ARGUMENT, "A queue needs a name"};
        jq::QueueSelector by_name;
        by_name.set_name(name->second.string_value());
        // Refusing a taken name, "default" included, keeps names unique, so a selector by name can
        // mean one queue at most.
        if (find_queue(by_name) != nullptr)
            return {Status::INVALID_ARGUMENT, fmt::format("Queue '{}' already exists", name->second.string_value())};
        QueueState& queue = queues_[next_queue_id_];
        queue.message.mutable_queue_id()->set_name(name->second.string_value());
        queue.message.mutable_queue_id()->set_id(next_queue_id_++);
        *queue.message.mutable_attrs() = attrs;
        *as<jq::CreateQueueResponse>(response).mutable_queue() = queue.message;
    } else if (method == Service::ModifyQueue_method_name) {
        const auto& r = as<jq::ModifyQueueRequest>(request);
        // The new attribute list replaces the old one whole, whereas ModifyJob merges key by key.
        QueueState* queue = find_queue(r.queue());
        if (queue == nullptr)
            return missing_queue(r.queue());
        *queue->message.mutable_attrs() = r.attrs();
        *as<jq::ModifyQueueResponse>(response).mutable_queue() = queue->message;
    } else if (method == Service::DeleteQueue_method_name) {
        const auto& selector = as<jq::DeleteQueueRequest>(request).queue();
        QueueState* queue = find_queue(selector);
        if (queue == nullptr)
            return missing_queue(selector);
        // Comparing addresses works because find_queue() returns a pointer to the map's own
        // element.
        if (queue == &queues_.begin()->second)
            return {Status::INVALID_ARGUMENT, "The default queue cannot be deleted"};
        // The id is copied because the queue message that holds it is destroyed by the erase
        // below. The jobs go with the queue, so none is left pointing to a missing one.
        const int64_t id = queue->message.queue_id().id();
        std::erase_if(jobs_, [id](const auto& entry) { return entry.second.job_id().queue_id().id() == id; });
        queues_.erase(id);
    } else if (method == Service::HasJob_method_name) {
        as<jq::HasJobResponse>(response).set_exists(find_job(as<jq::HasJobRequest>(request).job()) != nullptr);
    } else if (method == Service::GetJob_method_name) {
        // An unknown job is answered without one.
        if (jq::Job* job = find_job(as<jq::GetJobRequest>(request).job()))
            *as<jq::GetJobResponse>(response).mutable_job() = *job;
    } else if (method == Service::GetJobs_method_name) {
        const jq::JobsSelector& selector = as<jq::GetJobsRequest>(request).jobs();
        QueueState* queue = find_queue(selector.queue());
        if (queue == nullptr)
            return missing_queue(selector.queue());
        // Jobs are listed in id order. Without a name in the selector, all jobs of the queue are
        // returned.
        for (const auto& [id, job] : jobs_) {
            if (job.job_id().queue_id().id() != queue->message.queue_id().id())
                continue;
            // Attribute 3 is compared with the name asked for; a job without it drops out only
            // when the selector gives a name.
            auto name = job.definition().attrs().attrs().find(3);
            if (selector.has_name() && (name == job.definition().attrs().attrs().end() ||
                                        name->second.string_value() != selector.name()))
                continue;
            *as<jq::GetJobsResponse>(response).add_jobs() = job;
        }
    } else if (method == Service::ScheduleJob_method_name) {
        return schedule(as<jq::ScheduleJobRequest>(request), *as<jq::ScheduleJobResponse>(response).mutable_job());
    } else if (method == Service::ModifyJob_method_name) {
        const auto& r = as<jq::ModifyJobRequest>(request);
        jq::Job* job = find_job(r.job());
        if (job == nullptr)
            return {Status::INVALID_ARGUMENT, fmt::format("Job {} does not exist", r.job().id())};
        // Keys in the request overwrite or extend the stored attributes, and keys it leaves out
        // keep their values. With {1, 3} stored and {3, 8} sent, the job ends with 1, 3 and 8.
        for (const auto& [key, value] : r.attrs().attrs())
            (*job->mutable_definition()->mutable_attrs()->mutable_attrs())[key] = value;
        *as<jq::ModifyJobResponse>(response).mutable_job() = *job;
    } else {
        // DeleteJob, SuspendJob, ResumeJob, IsJobSuspended, RunNow: a job selector first.
        const auto& selector = field<jq::JobSelector>(request, "job");
        jq::Job* job = find_job(selector);
        if (job == nullptr)
            return {Status::INVALID_ARGUMENT, fmt::format("Job {} does not exist", selector.id())};
        // RunNow matches none of these cases: it succeeds once the job is known to exist and
        // leaves it unchanged.
        if (method == Service::DeleteJob_method_name) {
            // find_job() succeeded, so the selector's id is the map key. The job pointer dangles
            // after this and must not be used.
            jobs_.erase(selector.id());
        } else if (method == Service::IsJobSuspended_method_name) {
            as<jq::IsJobSuspendedResponse>(response).set_suspended(job->status() == kJobStatusSuspended);
        } else if (method == Service::SuspendJob_method_name) {
            job->set_status(kJobStatusSuspended);
        } else if (method == Service::ResumeJob_method_name) {
            // Suspending overwrote the status, so the earlier one is worked out again from the run
            // info, which suspending leaves alone.
            job->set_status(job->run_info().has_scheduled_time() ? kJobStatusScheduled : kJobStatusCreated);
        }
    }
    return {};
}

}  // namespace pallix::devd
