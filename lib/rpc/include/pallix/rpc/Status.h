#pragma once
// The result of every call through the RPC library: a code (1 is success) and a message.
#include <cstdint>
#include <string>
#include <utility>

namespace pallix::rpc {

struct Status {
    // Codes made by the library and the daemon.
    static constexpr uint32_t OK = 1;
    static constexpr uint32_t INVALID_ARGUMENT = 5;
    static constexpr uint32_t NOT_IMPLEMENTED = 6;
    static constexpr uint32_t NETWORK_ERROR = 7;
    static constexpr uint32_t RESOURCE_EXHAUSTED = 8;
    static constexpr uint32_t INTERNAL = 9;

    uint32_t code = OK;
    std::string message;

    Status() = default;
    Status(uint32_t c, std::string m) : code(c), message(std::move(m)) {}

    bool ok() const { return code == OK; }
    static Status success() { return {}; }
};

}  // namespace pallix::rpc
