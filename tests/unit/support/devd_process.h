#pragma once
// Runs the development daemon as a child process on a free loopback port and reads its record.
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

// A free TCP port on the loopback interface, as the kernel hands it out.
int free_port();

// A pallix-devd process listening on a loopback port and recording into a file of a temporary
// directory of its own. start() after stop() runs the daemon again on the same port, appending
// to the same record; another DevdProcess given the port takes the port over.
class DevdProcess {
public:
    // Reserves a port (a free one unless given) and a record file; the daemon starts with start().
    // An endpoint given (ipc://PATH) is listened on in place of the port.
    explicit DevdProcess(int port = 0, std::string endpoint = {});
    ~DevdProcess();
    DevdProcess(const DevdProcess&) = delete;
    DevdProcess& operator=(const DevdProcess&) = delete;

    // Starts the daemon with the extra arguments and waits until it accepts connections.
    void start(const std::vector<std::string>& extra_args = {});
    // Sends SIGTERM and waits for the daemon to end; its wait status is then exit_status().
    void stop();
    // Stops the daemon where it stands (SIGSTOP) and lets it go on (SIGCONT): a daemon that
    // takes nothing for a while.
    void pause();
    void resume();

    int port() const { return port_; }
    const std::string& endpoint() const { return endpoint_; }
    const std::string& record_path() const { return record_path_; }
    // A path in the daemon's directory for a configuration file, removed with the directory.
    const std::string& config_path() const { return config_path_; }
    // The wait status of the last stop(); -1 before one.
    int exit_status() const { return exit_status_; }

    // Every record line so far, as written.
    std::vector<std::string> record_lines() const;
    // Every record line so far, parsed.
    std::vector<nlohmann::json> records() const;
    // The records of one method (full name), in the order received.
    std::vector<nlohmann::json> records(const std::string& method) const;
    // Waits until the daemon recorded at least n records of the method; false after 10 seconds.
    bool wait_for_records(const std::string& method, size_t n) const;

private:
    int port_;
    std::string endpoint_;
    std::string dir_;
    std::string record_path_;
    std::string config_path_;
    pid_t pid_ = -1;
    int exit_status_ = -1;
};

}  // namespace test_support
