/*
 * Keeps one process-wide configuration, with a mutex guarding the store's existence and a
 * read-write lock guarding its contents. New values gather in the pending members from transaction
 * through set_id and set_value, and commit swaps them in and writes them to the cache file.
 * Readers copy values out under the read lock, while id() also compares the ID in memory with the
 * file's and loads the file's configuration when they differ.
 */
#include "config/lib/norvphp_config.h"

#include <mutex>
#include <unistd.h>

#include "YLogger.h"

namespace NorvPHP {

namespace {

std::shared_mutex g_instance_mutex;
std::unique_ptr<Config> g_instance;

bool tracing() { return YLogger::instance().level() >= YLogger::TRACE; }

}  // namespace

// The shared lock is taken before the pointer is read because guard_ is declared before store_;
// swapping the two members would let mshutdown destroy the store in between.
Config::Access::Access() : guard_(g_instance_mutex), store_(g_instance.get()) {}

Config* Config::instance() { return g_instance.get(); }

bool Config::minit(int, int, const std::string& cache_dir) {
    std::unique_lock guard(g_instance_mutex);
    g_instance.reset();
    g_instance = std::make_unique<Config>(cache_dir);
    if (!g_instance->init()) {
        g_instance.reset();
        return false;
    }
    return true;
}

void Config::mshutdown(int, int) {
    std::unique_lock guard(g_instance_mutex);
    if (!g_instance)
        return;
    YLOG(YLogger::DEBUG, "[uid: {}] CONF done", ::getuid());
    g_instance.reset();
}

Config::Config(const std::string& cache_dir) : cache_(cache_dir) {}

bool Config::init() {
    YLOG(YLogger::DEBUG, "[uid: {}] CONF init", ::getuid());
    if (!cache_.enabled())
        return true;
    uint32_t id = 0;
    ConfValues values;
    // An empty cache file also gives true, with ID 0, so the ID needs its own check.
    if (cache_.get_records(id, values) && id != 0)
        adopt(id, std::move(values), false);
    return true;
}

void Config::transaction() {
    pending_id_ = 0;
    pending_values_.clear();
}

void Config::set_id(uint32_t id) {
    YLOG(YLogger::DEBUG, "[uid: {}] CONF ID {}", ::getuid(), id);
    pending_id_ = id;
}

void Config::set_value(const std::string& name_space, const std::string& key, const YVariant& value) {
    auto& entries = pending_values_[name_space];
    if (!entries.try_emplace(key, value).second)
        YLOG(YLogger::WARNING, "Failed to set value {}/{}={}", name_space, key, value);
}

void Config::commit() {
    YLOG(YLogger::DEBUG, "Commit new CONF with ID {}", pending_id_);
    uint32_t applied;
    {
        YWriteLocker guard(lock_);
        // On this return the ID and values in memory stay as they were.
        if (!guard.locked()) {
            YLOG(YLogger::ERROR, "Failed to lock the CONF store; CONF with ID {} not applied", pending_id_);
            return;
        }
        id_ = pending_id_;
        values_ = std::move(pending_values_);
        // A moved-from map has an unspecified content, so it is emptied explicitly.
        pending_values_.clear();
        // A failed write disables the cache; the configuration stays current in memory.
        if (cache_.enabled())
            cache_.set_records(id_, values_);
        if (tracing())
            log_conf("New configuration");
        applied = id_;
    }
    YLOG(YLogger::INFO, "Applied new CONF with ID {}", applied);
}

YVariant Config::get_value(const std::string& name_space, const std::string& key) {
    YReadLocker guard(lock_);
    if (!guard.locked())
        return {};
    const auto entries = values_.find(name_space);
    if (entries == values_.end())
        return {};
    const auto value = entries->second.find(key);
    return value == entries->second.end() ? YVariant() : value->second;
}

uint32_t Config::id() {
    uint32_t noted;
    {
        YReadLocker guard(lock_);
        if (!guard.locked())
            return 0;
        noted = id_;
        if (!cache_.enabled())
            return noted;
        const uint32_t file_id = cache_.conf_id();
        // With 5 in memory and 7 in the file the code goes on to load; a file ID of 0 or 5 keeps
        // the memory's configuration.
        if (file_id == 0 || file_id == noted)
            return noted;
    }
    // The read lock ended with the block above. A commit or another write may come in between, so
    // ID and values are read again together instead of relying on file_id.
    YWriteLocker guard(lock_);
    if (!guard.locked() || !cache_.enabled())
        return noted;
    uint32_t id = 0;
    ConfValues values;
    if (!cache_.get_records(id, values) || id == 0)
        return noted;
    adopt(id, std::move(values), true);
    return id_;
}

void Config::adopt(uint32_t id, ConfValues values, bool replacing) {
    id_ = id;
    values_ = std::move(values);
    if (replacing)
        YLOG(YLogger::INFO, "Applied new CONF with ID {} from the cache", id_);
    else
        YLOG(YLogger::INFO, "Using cached CONF with ID {}", id_);
    if (tracing())
        log_conf(replacing ? "New conf from cache" : "Current conf");
}

void Config::log_conf(const char* title) const {
    YLOG(YLogger::TRACE, "{}:", title);
    for (const auto& [name, entries] : values_) {
        YLOG(YLogger::TRACE, "\tnamespace: '{}'", name);
        for (const auto& [key, value] : entries)
            YLOG(YLogger::TRACE, "\t\t{} = {}", key, value);
    }
}

}  // namespace NorvPHP
