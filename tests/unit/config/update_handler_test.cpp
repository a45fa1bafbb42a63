/*
 * Checks the handler that receives configuration updates from the daemon: how it orders serial
 * numbers, which hints make it ask for an update, and how it applies pushed batches. The batch
 * tests run against a real store in a temporary directory and judge the result by the log, the
 * store and the cache file. An applied payload changes the store's current ID, so the order of
 * payloads within a batch decides how the later ones are treated.
 */
#include "config/lib/norvphp_rpc_update_handler.h"

#include <atomic>
#include <thread>

#include "config_fixture.h"
#include "config/lib/norvphp_config.h"
#include "pallix/rpc/config/v1/config.pb.h"

namespace config_test {
namespace {

using NorvPHP::Config;
using Handler = NorvPHP::rpc::UpdateHandler;
namespace pb = pallix::rpc::config::v1;

TEST(SerialNumbers, CompareAcrossTheWrap) {
    struct Case {
        uint32_t current, received;
        Handler::Order order;
    };
    // The order describes the current number as seen from the received one, by their distance
    // modulo 2^32. From 0xfffffff0 to 5 is 21 steps forward, so the current one is OLDER although
    // it is the larger number. At exactly half the range, 0x80000000, neither is ahead, and the
    // pair counts as UP_TO_DATE.
    const Case cases[] = {
        {0, 5, Handler::Order::OLDER},           {5, 5, Handler::Order::UP_TO_DATE},
        {10, 7, Handler::Order::NEWER},          {0xfffffff0u, 5, Handler::Order::OLDER},
        {5, 0xfffffff0u, Handler::Order::NEWER}, {0, 0x80000000u, Handler::Order::UP_TO_DATE},
        {0, 0x80000001u, Handler::Order::NEWER}, {0, 0x7fffffffu, Handler::Order::OLDER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Handler::compare(c.current, c.received), c.order) << c.current << " vs " << c.received;
}

TEST(UpdateHints, AskOnlyForNewerFetchableUpdates) {
    Handler handler;
    pallix::wire::v1::UpdateHint hint;
    // The 77s are markers: a refused hint must leave them untouched.
    Handler::Hint out{77, 77};
    hint.set_sequence(5);
    // Without flags the hint is refused, yet its sequence 5 is remembered, which is why 3 counts
    // as old next.
    hint.set_flags(0);
    EXPECT_FALSE(handler.update_hint(hint, out));
    hint.set_sequence(3);
    hint.set_flags(1);
    EXPECT_FALSE(handler.update_hint(hint, out)) << "3 after 5";
    EXPECT_EQ(out.sequence, 77u);
    hint.set_sequence(4);
    hint.set_flags(3);
    ASSERT_TRUE(handler.update_hint(hint, out));
    // The output carries the sequence seen before this hint, not the hint's own 4. The refused 3
    // had become the last one seen, which is also why 4 passes as newer.
    EXPECT_EQ(out.sequence, 3u);
    EXPECT_EQ(out.flags, 3u);
    EXPECT_FALSE(handler.update_hint(hint, out)) << "the same hint again";
    // Forgets the last sequence, so the same hint is new again and reports 0 as its predecessor.
    handler.reset_connection();
    EXPECT_TRUE(handler.update_hint(hint, out));
    EXPECT_EQ(out.sequence, 0u);
}

class Pushes : public CacheDir {
protected:
    void SetUp() override {
        CacheDir::SetUp();
        // The store needs the directory that the base class has just made.
        ASSERT_TRUE(Config::minit(0, 0, dir));
    }
    void TearDown() override {
        Config::mshutdown(0, 0);
        CacheDir::TearDown();
    }
    // One value of each kind, then three incomplete entries. A key without a value is kept as an
    // empty value; a value without a key and a namespace without a name are dropped. The ID is 64
    // bits wide so that a test can send one beyond the 32-bit range.
    static pb::Values values(uint64_t id) {
        pb::Values v;
        v.set_conf_id(id);
        pb::NamespaceValues* ns = v.add_namespaces();
        ns->mutable_namespace_()->set_name("t");
        auto add = [&](const char* key) {
            pb::Value* value = ns->add_values();
            value->mutable_key()->set_name(key);
            return value;
        };
        add("bool")->set_bool_value(true);
        add("int")->set_int_value(-3);
        add("uint")->set_uint_value(3);
        add("double")->set_double_value(0.5);
        // The explicit length keeps the zero byte and what follows it; the bare literal would end
        // after "a".
        add("string")->set_string_value(std::string("a\0b", 3));
        add("json")->set_json_value("{}");
        add("unset");
        ns->add_values()->set_int_value(99);                        // no key
        v.add_namespaces()->add_values()->mutable_key()->set_name("orphan");  // no namespace
        return v;
    }
    static pallix::wire::v1::UpdateBatch batch(std::initializer_list<std::string> payloads) {
        pallix::wire::v1::UpdateBatch b;
        // Leads every batch, so each test also shows that an update without a payload does not
        // stop those behind it.
        b.add_updates();  // no payload
        for (const std::string& p : payloads)
            b.add_updates()->set_payload(p);
        return b;
    }
    static std::string bytes(const pb::Values& v) { return v.SerializeAsString(); }
    Handler handler;
};

TEST_F(Pushes, ANewerConfigurationIsAppliedWholeAndOnce) {
    handler.handle_update(batch({bytes(values(5)), bytes(values(5))}));
    EXPECT_EQ(log.count(YLogger::INFO, "Current CONF ID 0 is older than the daemon CONF ID 5, applying update"), 1u);
    EXPECT_EQ(log.count(YLogger::INFO, "Current CONF ID 5 is up to date with the daemon"), 1u);
    Config& store = *Config::instance();
    EXPECT_EQ(store.id(), 5u);
    const NorvPHP::ConfValues expected{
        {"t", {{"bool", YVariant(true)}, {"int", YVariant(int64_t{-3})}, {"uint", YVariant(uint64_t{3})},
               {"double", YVariant(0.5)}, {"string", YVariant(std::string("a\0b", 3))},
               {"json", YVariant::createJson("{}")}, {"unset", YVariant()}}}};
    uint32_t id = 0;
    NorvPHP::ConfValues in_file;
    // A separate Cache reads the file, so the comparison covers what was written and not what the
    // store holds in memory.
    ASSERT_TRUE(NorvPHP::Cache(dir).get_records(id, in_file));
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(in_file, expected);
    EXPECT_EQ(store.get_value("t", "json"), YVariant::createJson("{}"));
}

TEST_F(Pushes, BadOrOlderUpdatesAreSkippedAndTheRestApplied) {
    handler.handle_update(batch({bytes(values(10))}));
    // With 10 as the current ID: the first payload does not parse, 2^32 does not fit, 7 is older,
    // and 0x8000000a is 10 + 2^31, exactly half the range away, hence up to date. Only 11 is
    // applied.
    handler.handle_update(batch({"\xff\xff not a message", bytes(values(uint64_t{1} << 32)), bytes(values(7)),
                                 bytes(values(0x8000000au)), bytes(values(11))}));
    EXPECT_EQ(log.count(YLogger::WARNING, "Failed to parse pallix::rpc::config::v1::Values message"), 1u);
    EXPECT_EQ(log.count(YLogger::WARNING,
                        "Received CONF ID 4294967296 exceeds maximum supported value 4294967295; skipping update"),
              1u);
    EXPECT_EQ(log.count(YLogger::INFO, "Current CONF ID 10 is newer than the daemon CONF ID 7, skipping update"), 1u);
    EXPECT_EQ(log.count(YLogger::INFO, "Current CONF ID 10 is up to date with the daemon"), 1u);
    EXPECT_EQ(Config::instance()->id(), 11u);
}

TEST_F(Pushes, AnUpdateAppliedByAnotherProcessIsFoundUpToDate) {
    // Written after the store started empty, so the handler can find ID 8 only if the store looks
    // at the file again.
    ASSERT_TRUE(NorvPHP::Cache(dir).set_records(8, {}));
    handler.handle_update(batch({bytes(values(8))}));
    EXPECT_EQ(log.count(YLogger::INFO, "Current CONF ID 8 is up to date with the daemon"), 1u);
}

// The worker outlives the store: pushes that race the module shutdown must find the store
// whole or not at all.
TEST_F(Pushes, PushesNeverReachADestroyedStore) {
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        // The IDs climb so that the pushes go on being newer than what the store or its file
        // holds.
        for (uint32_t id = 1; !stop; ++id)
            handler.handle_update(batch({bytes(values(id))}));
    });
    for (int i = 0; i < 200; ++i) {
        Config::mshutdown(0, 0);
        ASSERT_TRUE(Config::minit(0, 0, dir));
    }
    Config::mshutdown(0, 0);
    // The store is now down for good, so this push logs the message however the threads
    // interleaved. The worker may have logged the same for its own ID 1, hence at least one and
    // not exactly one.
    handler.handle_update(batch({bytes(values(1))}));
    EXPECT_GE(log.count_prefix(YLogger::DEBUG, "No configuration store; CONF ID 1 not applied"), 1u);
    stop = true;
    worker.join();
}

}  // namespace
}  // namespace config_test
