// The engine of the toolbar's test binary: a traced SAPI and a development daemon of the test
// process's own whose configuration pushes the toolbar's token key (pryx_engine.h).
#include "pryx_engine.h"

#include <fstream>

#include "YAccessToken.h"
#include "YTime.h"
#include "harness.h"

namespace pryx_engine {

test_support::DevdProcess& devd() {
    static test_support::DevdProcess daemon;
    return daemon;
}

const std::string& token() {
    static const std::string minted = YAccessToken::mint(kKey, "embed", YTime::now().sec + 3600);
    return minted;
}

}  // namespace pryx_engine

void pallix_embed::configure(EngineOptions& options) {
    auto& devd = pryx_engine::devd();
    std::ofstream(devd.config_path()) << R"({"conf_id": 3, "namespaces": {"pryx": {"token_key": ")"
                                      << pryx_engine::kKey << R"("}}})";
    devd.start({"--config", devd.config_path()});
    options.sapi_name = "cli-server";
    options.ini = {{"pallix.daemon_uri", devd.endpoint()}, {"pallix.node_name", "embed-pryx"}};
}
