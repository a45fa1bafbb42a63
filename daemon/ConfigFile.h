#pragma once
// The configuration file that the daemon pushes: {"conf_id": N, "namespaces": {"NAME":
// {"KEY": VALUE}}}. A string value is a string, any other JSON value is JSON text, and
// {"type": T, "value": V} with T one of bool, int, uint, double, string, json names the type.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "pallix/rpc/config/v1/config.pb.h"

namespace pallix::devd {

class ConfigFile {
public:
    explicit ConfigFile(std::string path = {}) : path_(std::move(path)) {}

    bool enabled() const { return !path_.empty(); }
    // Reloads when the file changed since the last look; true when a new configuration was
    // taken (a file that does not parse is reported and the previous configuration stays).
    bool refresh();
    // Takes the configuration again as a new one, its CONF ID one higher; false before the first.
    bool renew();
    // Counts the configurations taken: 0 before the first.
    uint64_t generation() const { return generation_; }
    const rpc::config::v1::Values& values() const { return values_; }

    // Parses the file's text; an error text on failure.
    static std::optional<std::string> parse(const std::string& text, rpc::config::v1::Values& out);

private:
    std::string path_;
    std::optional<std::pair<timespec, off_t>> stamp_;
    uint64_t generation_ = 0;
    rpc::config::v1::Values values_;
};

}  // namespace pallix::devd
