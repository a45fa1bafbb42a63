/*
 * Fills a version message from a Version, clearing the API number when none is given so that a
 * reused message keeps no old one.
 */
#include "pallix/rpc/Version.h"

#include "pallix/rpc/v1/daemon.pb.h"

namespace pallix::rpc {

void fill_version_info(v1::VersionInfo& info, const Version& version, std::optional<uint32_t> api,
                       std::string_view text) {
    info.set_major(version.major);
    info.set_minor(version.minor);
    info.set_patch(version.patch);
    if (api)
        info.set_api(*api);
    else
        info.clear_api();
    info.set_text(text.data(), text.size());
}

}  // namespace pallix::rpc
