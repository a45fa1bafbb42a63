#pragma once
// Runs the development daemon as a child process on a free loopback port and reads its record.
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace queue_test {

// A free TCP port on the loopback interface, as the kernel hands it out.
int free_port();

class DevdProcess {
public:
    // Reserves a port and a record file; the daemon starts with start().
    DevdProcess();
    ~DevdProcess();
    DevdProcess(const DevdProcess&) = delete;
    DevdProcess& operator=(const DevdProcess&) = delete;

    // Starts the daemon with the extra arguments (fault switches) and waits until it listens.
    void start(const std::vector<std::string>& extra_args = {});
    void stop();

    const std::string& endpoint() const { return endpoint_; }
    // Every record line so far, parsed.
    std::vector<nlohmann::json> records() const;
    // The records of one method (full name), in the order received.
    std::vector<nlohmann::json> records(const std::string& method) const;
    // Waits until the daemon recorded at least n records of the method; false after 10 seconds.
    bool wait_for_records(const std::string& method, size_t n) const;

private:
    int port_;
    std::string endpoint_;
    std::string record_path_;
    pid_t pid_ = -1;
};

}  // namespace queue_test
