// The engine of exec_model_opcache_tests: a traced SAPI with the opcode cache, which keeps the
// compiled scripts (and the hook's filter answers with them) in shared memory.
#include "harness.h"

void pallix_embed::configure(EngineOptions& options) {
    options.sapi_name = "cli-server";
    options.zend_extensions = {PHP_EXTENSION_DIR "/opcache.so"};
    options.ini = {{"pallix.daemon_uri", "tcp://127.0.0.1:9"},
                   {"opcache.enable", "1"},
                   {"opcache.enable_cli", "1"},
                   {"opcache.file_update_protection", "0"}};
}
