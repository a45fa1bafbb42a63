#pragma once
// The configuration cache file, shared by every PHP process of the host: the current CONF ID
// with its namespaces of typed values, in a little-endian binary format without padding:
//
//   "PALLIX" | u16 version 1 | u32 CONF ID | u64 namespace count | namespaces
//   namespace: string name | u64 value count | values
//   value:     string key | u8 YVariant type code | payload by type
//   string:    u64 length | bytes
//
// Accesses are serialised between processes by a YSharedReadWriteLock on "{file}.lock" beside the
// file, each wait bounded, and never share a file offset (servers fork after the file is
// opened), so every read and write is positioned. The file and its lock are used only when they
// belong to this process's user (or root) and nobody else can write them. A
// writer puts CONF ID 0 in place while it writes the records and the real ID last: a file left
// half-written (a failed write, a writer killed) holds ID 0 and is never adopted.
// Any failure disables the accessor for the rest of the process's life.
// Asking for the CONF ID costs one fstat while the file is unchanged since its ID was last read
// under the lock: every write moves its modification or change time, and a reading is trusted
// only once those times lie kSettled in the past, so that no later write can leave them as they
// were (timestamps are coarse).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "YSharedReadWriteLock.h"
#include "YVariant.h"

namespace NorvPHP {

// namespace -> key -> value, both ordered byte-wise.
using ConfValues = std::map<std::string, std::map<std::string, YVariant>>;

class Cache {
public:
    static constexpr const char* kFileName = ".pallix_config_cache";
    static constexpr const char* kDefaultDirectory = "/opt/norv/norvphp/var/cache";
    static constexpr uint16_t kVersion = 1;
    static constexpr uint64_t kMaxNamespaces = 1000;
    static constexpr uint64_t kMaxValuesPerNamespace = 10000;
    // How long the file is left alone after the lock could not be taken within its bound.
    static constexpr std::chrono::seconds kLockBackOff{5};
    // How old the file's times must be before a CONF ID read from it is answered without the lock.
    static constexpr std::chrono::seconds kSettled{2};

    // Opens or creates "{directory}/{file_name}" (the default directory when empty) and its lock
    // file beside it.
    explicit Cache(const std::string& directory, const std::string& file_name = kFileName);
    ~Cache();
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    bool enabled() const { return enabled_; }
    const std::string& path() const { return path_; }

    // The file's CONF ID; 0 when it cannot be read. Never disables the accessor.
    uint32_t conf_id();
    // The CONF ID and, when it is not 0, every value of the file.
    bool get_records(uint32_t& id, ConfValues& values);
    // Writes the CONF ID and the values, unless the file holds that CONF ID already.
    bool set_records(uint32_t id, const ConfValues& values);
    // Empties the file down to a fresh header.
    bool clear_cache();

private:
    class Reader;

    bool open();
    bool open_file(int flags);
    bool keep_private();
    bool verify_header();
    bool write_header();
    bool read_cache_id(uint32_t& id);
    bool write_cache_id(uint32_t id);
    bool read_cache_records(ConfValues& values);
    bool write_cache_records(const ConfValues& values);
    bool write_at(uint64_t offset, const void* data, size_t size);
    void disable();
    // Notes an attempt to take the lock: a failure (a holder that kept it beyond the lock's
    // bound) starts a back-off, logged once with the number of failures when the lock is taken
    // again. True when the lock was taken.
    bool note_lock(bool locked);
    bool lock_backing_off() const;

    // What fstat tells of the file: the same stamp means the same content.
    struct Stamp {
        uint64_t inode = 0;
        int64_t size = 0;
        int64_t modified_ns = 0;
        int64_t changed_ns = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Reading {
        Stamp stamp;
        uint32_t id = 0;
    };
    std::optional<Stamp> stamp() const;

    int fd_ = -1;
    bool enabled_ = false;
    const std::string path_;
    YSharedReadWriteLock lock_;
    // Steady-clock ticks until which the lock is not tried after a failed wait; the counter of
    // the failed attempts since the last success. The request and the queue's threads share them.
    std::atomic<int64_t> back_off_until_{0};
    std::atomic<uint64_t> lock_failures_{0};
    // The last settled reading of the CONF ID; the request and the queue's threads share it.
    std::mutex reading_mutex_;
    std::optional<Reading> reading_;
};

}  // namespace NorvPHP
