#pragma once
// The configuration store as an engine hook: first in the list, so that it starts before the
// other hooks and the features where tracing is on, and stops after them.
#include "config/lib/norvphp_config.h"
#include "core/norvphp_hook.h"
#include "core/norvphp_ini.h"

namespace NorvPHP {

class ConfigHook : public Hook {
public:
    explicit ConfigHook(Globals&) {}

    // A store that cannot read its cache file starts empty: start-up goes on.
    bool minit(int type, int module_number) override {
        const char* cache_dir = NORVPHP_G(cache_dir);
        Config::minit(type, module_number, is_set(cache_dir) ? cache_dir : "");
        return true;
    }
    void mshutdown(int type, int module_number) override { Config::mshutdown(type, module_number); }
};

}  // namespace NorvPHP
