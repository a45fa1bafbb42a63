#pragma once
// The configuration store: the configuration that the daemon pushes (typed values by namespace
// and key, versioned as a whole by a CONF ID; 0 means none), held per process and mirrored
// into the cache file that all PHP processes of the host share.
//
// Threads: the queue worker writes it (transaction, set_id, set_value, commit: only there, so
// the pending configuration needs no lock); the request thread reads it (id, get_value). Lock
// order: the store's lock, then the cache file's cross-process lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "YReadWriteLock.h"
#include "config/lib/norvphp_config_cache.h"

namespace NorvPHP {

class Config {
public:
    // Holds the store for a thread other than the start-up thread (the queue worker): while an
    // Access exists, mshutdown waits, so no one reaches a destroyed store.
    class Access {
    public:
        Access();
        Config* operator->() const { return store_; }
        explicit operator bool() const { return store_ != nullptr; }

    private:
        std::shared_lock<std::shared_mutex> guard_;
        Config* store_;
    };

    // The store between minit and mshutdown; null otherwise. For the start-up and request thread.
    static Config* instance();
    // Creates the store (replacing one that exists) over the cache file in cache_dir (the
    // default directory when empty) and loads the file. Cache problems never fail it.
    static bool minit(int type, int module_number, const std::string& cache_dir);
    static void mshutdown(int type, int module_number);

    explicit Config(const std::string& cache_dir);
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // The writer's transaction.
    void transaction();
    void set_id(uint32_t id);
    // The first value of a key in a transaction stays.
    void set_value(const std::string& name_space, const std::string& key, const YVariant& value);
    // The pending configuration replaces the current one whole and goes to the cache file.
    void commit();

    // A copy of the current value, or an empty variant.
    YVariant get_value(const std::string& name_space, const std::string& key);
    // The current CONF ID, after adopting the cache file's configuration when the file holds
    // another non-zero CONF ID (newer or older: the file is the host's truth).
    uint32_t id();

    bool cache_enabled() const { return cache_.enabled(); }

private:
    bool init();
    // The cache file's configuration becomes current: at start-up, or replacing the current one.
    void adopt(uint32_t id, ConfValues values, bool replacing);
    void log_conf(const char* title) const;

    Cache cache_;
    YReadWriteLock lock_;
    uint32_t id_ = 0;
    ConfValues values_;
    uint32_t pending_id_ = 0;
    ConfValues pending_values_;
};

}  // namespace NorvPHP
