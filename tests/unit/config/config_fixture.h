#pragma once
// What the configuration's tests share: a temporary cache directory, the file's bytes, a
// builder of cache-file images, and the log capture.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "config/lib/norvphp_config_cache.h"

namespace config_test {

using unit_test::LogCapture;

// Little-endian image of a cache file, field by field.
struct Bytes {
    std::string data;

    Bytes& raw(std::string_view text) {
        data.append(text);
        return *this;
    }
    template <typename T>
    Bytes& le(T value) {
        for (size_t i = 0; i < sizeof(T); ++i)
            data.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& u8(uint8_t v) { return le(v); }
    Bytes& u16(uint16_t v) { return le(v); }
    Bytes& u32(uint32_t v) { return le(v); }
    Bytes& u64(uint64_t v) { return le(v); }
    Bytes& str(std::string_view text) { return u64(text.size()).raw(text); }
    // Magic, version and CONF ID.
    static Bytes header(uint32_t id, uint16_t version = 1) {
        Bytes b;
        b.raw("PALLIX").u16(version).u32(id);
        return b;
    }
};

std::string read_file_at(const std::string& path);
void write_file_at(const std::string& path, const std::string& bytes);

class CacheDir : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path() const { return dir + "/" + NorvPHP::Cache::kFileName; }
    std::string file_bytes() const { return read_file_at(path()); }
    void write_file(const std::string& bytes) const { write_file_at(path(), bytes); }

    std::string dir;
    LogCapture& log = LogCapture::instance();
};

// A configuration whose content follows from its CONF ID, so that a reader can tell a torn one.
// pad: the size of its filler string (0: one that varies with the ID).
NorvPHP::ConfValues values_for(uint32_t id, size_t pad = 0);

}  // namespace config_test
