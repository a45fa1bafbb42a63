#pragma once
// A program's version as the daemon's protocol carries it (VersionInfo): the extension's and the
// engine's in the Login and the request data, the daemon's in its answers, all filled here.
#include <cstdint>
#include <optional>
#include <string_view>

namespace pallix::rpc {

namespace v1 {
class VersionInfo;
}

struct Version {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
};

// api: the engine's API number, where the message carries one (unset otherwise).
void fill_version_info(v1::VersionInfo& info, const Version& version, std::optional<uint32_t> api = std::nullopt,
                       std::string_view text = {});

}  // namespace pallix::rpc
