// The engine of exec_model_tests: a traced SAPI, no opcode cache.
#include "harness.h"

void pallix_embed::configure(EngineOptions& options) {
    options.sapi_name = "cli-server";
    options.ini = {{"pallix.daemon_uri", "tcp://127.0.0.1:9"}};
}
