// libFuzzer target: any bytes as the configuration cache file, opened and read as a process
// does at start-up and on adoption.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/lib/norvphp_config_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char name[] = "/tmp/pallix-cache-fuzz-XXXXXX";
        return std::string(::mkdtemp(name));
    }();
    std::ofstream(dir + "/" + NorvPHP::Cache::kFileName, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    NorvPHP::Cache cache(dir);
    uint32_t id = 0;
    NorvPHP::ConfValues values;
    cache.conf_id();
    if (cache.get_records(id, values) && id != 0) {
        // What was read writes back and reads back the same.
        NorvPHP::Cache writer(dir);
        if (writer.set_records(id + 1, values)) {
            NorvPHP::ConfValues again;
            uint32_t id_again = 0;
            if (!writer.get_records(id_again, again) || again != values || id_again != id + 1)
                std::abort();
        }
    }
    return 0;
}
