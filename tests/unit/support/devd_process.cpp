#include "support/devd_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace test_support {
namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool accepts_connections(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

std::string make_temp_dir() {
    std::string pattern = ::testing::TempDir() + "devd.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory");
    return pattern;
}

}  // namespace

// Below the kernel's range for the local ports of outgoing connections, which the tests' clients take
// by the thousand and which would otherwise take a chosen port before its daemon listens.
int free_port() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int wanted = low > 10100 ? std::uniform_int_distribution<int>(10000, low - 1)(random) : 0;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(wanted);
        socklen_t length = sizeof address;
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        close(fd);
        if (bound)
            return ntohs(address.sin_port);
    }
    throw std::runtime_error("no free port");
}

DevdProcess::DevdProcess(int port, std::string endpoint)
    : port_(port != 0 ? port : free_port()),
      endpoint_(endpoint.empty() ? "tcp://127.0.0.1:" + std::to_string(port_) : std::move(endpoint)),
      dir_(make_temp_dir()),
      record_path_(dir_ + "/record.jsonl"),
      config_path_(dir_ + "/config.json") {}

DevdProcess::~DevdProcess() {
    stop();
    std::remove(record_path_.c_str());
    std::remove(config_path_.c_str());
    rmdir(dir_.c_str());
}

void DevdProcess::start(const std::vector<std::string>& extra_args) {
    std::vector<std::string> args = {PALLIX_DEVD_PATH, "--listen", endpoint_, "--record",
                                     record_path_};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start the daemon");
    }
    const std::string ipc_prefix = "ipc://";
    const bool ipc = endpoint_.rfind(ipc_prefix, 0) == 0;
    const std::string socket_file = ipc ? endpoint_.substr(ipc_prefix.size()) : std::string();
    for (int i = 0; i < 400; ++i) {
        if (ipc ? access(socket_file.c_str(), F_OK) == 0 : accepts_connections(port_))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

void DevdProcess::stop() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_status_ = status;
    pid_ = -1;
    // A daemon that does not end cleanly on SIGTERM fails the test: a crash, or in a sanitizer
    // build a leak found at its exit (its report is on stderr).
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "pallix-devd ended with wait status " << status;
}

void DevdProcess::pause() {
    if (pid_ <= 0 || kill(pid_, SIGSTOP) != 0)
        return;
    // Stopped once this returns: a daemon that answers a moment after pause() would confirm
    // what a test means it never to have read.
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
}

void DevdProcess::resume() {
    if (pid_ > 0)
        kill(pid_, SIGCONT);
}

std::vector<std::string> DevdProcess::record_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(record_path_);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<nlohmann::json> DevdProcess::records() const {
    std::vector<nlohmann::json> result;
    for (const std::string& line : record_lines())
        if (!line.empty())
            result.push_back(nlohmann::json::parse(line, nullptr, false));
    return result;
}

std::vector<nlohmann::json> DevdProcess::records(const std::string& method) const {
    std::vector<nlohmann::json> result;
    for (nlohmann::json& record : records())
        if (record.is_object() && record.value("method", "") == method)
            result.push_back(std::move(record));
    return result;
}

bool DevdProcess::wait_for_records(const std::string& method, size_t n) const {
    // Up to 30 s: a sanitizer build on a busy machine delivers several times slower.
    for (int i = 0; i < 1200; ++i) {
        if (records(method).size() >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace test_support
