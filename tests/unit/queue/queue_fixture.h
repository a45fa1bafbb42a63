#pragma once
// What the queue tests share: a ZeroMQ context per test, the queue's settings, envelopes as the
// asynchronous stubs build them, and the way around the wake-up that a test of a missed wake-up
// needs.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/queue_access.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "pallix/rpc/monitor/v1/monitor.rpc.h"
#include "pallix/rpc/php/v1/php.rpc.h"

namespace queue_test {

using unit_test::LogCapture;
using unit_test::LogLine;

using NorvPHP::rpc::Queue;
using PhpService = pallix::rpc::php::v1::PhpService;
// An event as the features send them (any method outside PhpService).
inline constexpr uint32_t EVENT = pallix::rpc::monitor::v1::MonitorService::Notify_method_id;
inline constexpr std::string_view EVENT_NAME = pallix::rpc::monitor::v1::MonitorService::Notify_method_name;

inline constexpr const char* HOST_NAME = "queue-test-host";
inline constexpr const char* NODE_NAME = "queue-test-node";
inline constexpr NorvPHP::rpc::Version EXTENSION_VERSION{3, 0, 0};
inline constexpr NorvPHP::rpc::Version PHP_VERSION{8, 2, 7};

// An envelope of a one-way PhpService call under a local request token.
pallix::wire::v1::Envelope envelope(uint32_t method_id, uint64_t token);

// A fresh ZeroMQ context per test, so that each queue has its own wake-up endpoint; the queue is
// destroyed before the context.
class QueueTest : public ::testing::Test {
protected:
    QueueTest();
    ~QueueTest() override;

    Queue::Settings settings(const std::string& daemon_uri) const;
    Queue& start_queue(const std::string& daemon_uri);
    pallix::rpc::Status send(uint32_t method_id, uint64_t token);
    // Sends, waiting while the ring is full (status 8) until the worker has made room.
    pallix::rpc::Status send_when_taken(uint32_t method_id, uint64_t token);

    LogCapture& log = LogCapture::instance();
    zeromq::ctx context;
    std::unique_ptr<Queue> queue;
};

}  // namespace queue_test
