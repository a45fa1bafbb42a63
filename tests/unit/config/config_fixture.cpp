/*
 * Gives each configuration test a fresh directory under /tmp, removes it afterwards, and supplies
 * whole-file reads and writes and the ID-derived values the tests compare.
 */
#include "config_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace config_test {

void CacheDir::SetUp() {
    char name[] = "/tmp/pallix-config-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir = name;
    log.clear();
}

void CacheDir::TearDown() { std::filesystem::remove_all(dir); }

std::string read_file_at(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_at(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

NorvPHP::ConfValues values_for(uint32_t id, size_t pad) {
    // ID 7 gives 7 * 37 % 5000 + 1 = 260 bytes of 'h'; the + 1 keeps the filler from being empty.
    if (pad == 0)
        pad = id * 37 % 5000 + 1;
    return {{"codetracing", {{"functions", YVariant::createJson("[\"f" + std::to_string(id) + "\"]")}}},
            {"n", {{"id", YVariant(static_cast<uint64_t>(id))},
                   {"pad", YVariant(std::string(pad, static_cast<char>('a' + id % 26)))}}}};
}

}  // namespace config_test
