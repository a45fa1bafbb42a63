/*
 * Checks the process-wide configuration store against its cache file: starting from it, adopting
 * what another process wrote, committing to it, and working on when it cannot be used. A separate
 * Cache object on the same directory plays the other process. The store picks up a changed file
 * when it is read, so each test writes first and then asks for the ID or a value.
 */
#include "config/lib/norvphp_config.h"

#include "config_fixture.h"

namespace config_test {
namespace {

using NorvPHP::Cache;
using NorvPHP::Config;
using NorvPHP::ConfValues;

class Store : public CacheDir {
protected:
    // The store goes first, while the directory of its cache file still exists.
    void TearDown() override {
        Config::mshutdown(0, 0);
        CacheDir::TearDown();
    }
    Config& start() {
        EXPECT_TRUE(Config::minit(0, 0, dir));
        return *Config::instance();
    }
    // Another process of the host writing the shared file.
    void other_process_writes(uint32_t id, const ConfValues& values) {
        // This write bypasses the store, which can learn of it only from the file.
        ASSERT_TRUE(Cache(dir).set_records(id, values));
    }
    static void write(Config& store, uint32_t id, const ConfValues& values) {
        store.transaction();
        store.set_id(id);
        for (const auto& [name, entries] : values)
            for (const auto& [key, value] : entries)
                store.set_value(name, key, value);
        store.commit();
    }
};

TEST_F(Store, StartsEmptyWithoutAFile) {
    Config& store = start();
    EXPECT_EQ(store.id(), 0u);
    EXPECT_TRUE(store.get_value("monitor", "rules").empty());
    // Six bytes of magic and two of version: the file has no CONF ID yet.
    EXPECT_EQ(file_bytes().size(), 8u);
    Config::mshutdown(0, 0);
    EXPECT_EQ(Config::instance(), nullptr);
}

TEST_F(Store, StartsWithTheCachedConfigurationAndKeepsIt) {
    other_process_writes(7, values_for(7));
    Config& store = start();
    EXPECT_EQ(log.count(YLogger::INFO, "Using cached CONF with ID 7"), 1u);
    EXPECT_EQ(store.id(), 7u);
    EXPECT_EQ(store.get_value("n", "id"), YVariant(uint64_t{7}));
    // The file still holds ID 7, so the reads above must not load it a second time.
    EXPECT_EQ(log.count_prefix(YLogger::INFO, "Applied new CONF with ID 7 from the cache"), 0u);
}

TEST_F(Store, AdoptsWhateverOtherIdTheFileHoldsWhole) {
    other_process_writes(7, values_for(7));
    Config& store = start();
    other_process_writes(9, {{"monitor", {{"rules", YVariant::createJson("[1]")}}}});
    EXPECT_EQ(store.id(), 9u);
    EXPECT_EQ(log.count(YLogger::INFO, "Applied new CONF with ID 9 from the cache"), 1u);
    EXPECT_EQ(store.get_value("monitor", "rules"), YVariant::createJson("[1]"));
    EXPECT_TRUE(store.get_value("n", "id").empty()) << "namespaces the file lacks are gone";
    EXPECT_EQ(log.count(YLogger::TRACE, "New conf from cache:"), 1u);
    EXPECT_EQ(log.count(YLogger::TRACE, "\tnamespace: 'monitor'"), 1u);
    EXPECT_EQ(log.count(YLogger::TRACE, "\t\trules = [1]"), 1u);

    other_process_writes(5, values_for(5));
    EXPECT_EQ(store.id(), 5u) << "an older ID in the file is adopted too";
}

TEST_F(Store, AFileWithoutAConfigurationIsNotAdopted) {
    Config& store = start();
    write(store, 4, values_for(4));
    // Two ways to hold no configuration: a 12-byte header with ID 0, and its first 8 bytes, which
    // end before the ID. Neither counts as a failed read, so the cache stays enabled.
    for (const std::string& content : {Bytes::header(0).data, Bytes::header(0).data.substr(0, 8)}) {
        write_file(content);
        EXPECT_EQ(store.id(), 4u);
        EXPECT_EQ(store.get_value("n", "id"), YVariant(uint64_t{4}));
    }
    EXPECT_TRUE(store.cache_enabled());
}

TEST_F(Store, CommitWritesTheFileAndTheFirstValueOfAKeyStays) {
    Config& store = start();
    store.transaction();
    store.set_id(3);
    store.set_value("monitor", "rules", YVariant::createJson("[]"));
    store.set_value("monitor", "rules", YVariant::createJson("[\"second\"]"));
    store.commit();
    EXPECT_EQ(log.count(YLogger::WARNING, "Failed to set value monitor/rules=[\"second\"]"), 1u);
    EXPECT_EQ(log.count(YLogger::INFO, "Applied new CONF with ID 3"), 1u);
    // The refused second value must not reach the file. After the 12-byte header, each string is
    // led by its 64-bit length, so "monitor" takes 8 + 7 bytes.
    EXPECT_EQ(file_bytes(), Bytes::header(3).u64(1).str("monitor").u64(1).str("rules").u8(9).str("[]").data);

    write(store, 4, {});
    EXPECT_TRUE(store.get_value("monitor", "rules").empty()) << "a commit replaces the whole set";
    EXPECT_EQ(store.id(), 4u);
}

TEST_F(Store, WithoutTheCacheItWorksInMemory) {
    ASSERT_TRUE(Config::minit(0, 0, dir + "/missing"));
    Config& store = *Config::instance();
    // Drops the messages of the start without a directory, so that the counts below cover only the
    // write and the reads.
    log.clear();
    write(store, 6, values_for(6));
    EXPECT_EQ(store.id(), 6u);
    EXPECT_EQ(store.get_value("n", "id"), YVariant(uint64_t{6}));
    EXPECT_EQ(log.count_prefix(YLogger::WARNING, "CONF cache"), 0u);
    EXPECT_EQ(log.count_prefix(YLogger::DEBUG, "CONF cache"), 0u);
}

TEST_F(Store, AFileThatFailsToReadDisablesTheCacheAndKeepsTheConfiguration) {
    other_process_writes(7, values_for(7));
    Config& store = start();
    // The header is whole and names ID 9, but the first string claims 2^62 bytes and none follow.
    // Keeping ID 7 shows that nothing of a half-read file is taken over.
    write_file(Bytes::header(9).u64(1).u64(uint64_t{1} << 62).data);
    EXPECT_EQ(store.id(), 7u);
    EXPECT_FALSE(store.cache_enabled());
    EXPECT_EQ(store.get_value("n", "id"), YVariant(uint64_t{7}));
    // Even a good file is ignored from here on: a cache once disabled does not come back by
    // itself.
    other_process_writes(11, values_for(11));
    EXPECT_EQ(store.id(), 7u);
}

}  // namespace
}  // namespace config_test
