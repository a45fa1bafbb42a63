#pragma once
// The development daemon's job-queue service: queues and jobs held in memory. Jobs are kept
// and reported, never run. A queue always named "default" exists from the start.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "pallix/rpc/Status.h"
#include "pallix/rpc/jobqueue/v1/jobqueue.pb.h"

namespace pallix::devd {

class JobQueueService {
public:
    // state_delay: how long a suspension or resumption takes to show in IsQueueSuspended.
    explicit JobQueueService(std::chrono::milliseconds state_delay);

    // The full names of the methods served here.
    static std::vector<std::string> method_names();
    rpc::Status handle(const std::string& method, const google::protobuf::Message& request,
                       google::protobuf::Message& response);

private:
    using Clock = std::chrono::steady_clock;
    struct QueueState {
        rpc::jobqueue::v1::Queue message;
        bool suspended = false;
        Clock::time_point suspended_since;  // when the last suspend or resume takes effect
    };

    QueueState* find_queue(const rpc::jobqueue::v1::QueueSelector& selector);
    rpc::Status missing_queue(const rpc::jobqueue::v1::QueueSelector& selector) const;
    rpc::jobqueue::v1::Job* find_job(const rpc::jobqueue::v1::JobSelector& selector);
    bool is_suspended(const QueueState& queue) const;
    void set_suspended(QueueState& queue, bool suspended);
    rpc::Status schedule(const rpc::jobqueue::v1::ScheduleJobRequest& request, rpc::jobqueue::v1::Job& job);

    std::chrono::milliseconds state_delay_;
    std::map<int64_t, QueueState> queues_;
    std::map<int64_t, rpc::jobqueue::v1::Job> jobs_;
    int64_t next_queue_id_ = 1;
    int64_t next_job_id_ = 1;
};

}  // namespace pallix::devd
