// The wrappers of engine values (NorvString, NorvArray, ZVal) and the super-global look-ups,
// inside a real engine.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "NorvArray.h"
#include "NorvString.h"
#include "ZVal.h"
#include "harness.h"
#include "core/norvphp_super_globals.h"

// The tests read reference counts after releases that GCC takes for the last one.
#pragma GCC diagnostic ignored "-Wuse-after-free"

namespace {

uint32_t refs(const zend_string* s) { return GC_REFCOUNT(s); }

// The test keeps one reference of its own on s, so each expected count is one plus the number of
// live wrappers that share the string.
TEST(NorvString, SharesCopiesMovesAndAdopts) {
    // Declared first so that it outlives the wrappers below: locals are destroyed in reverse
    // order, and their releases still need the engine's request heap.
    pallix_embed::Request request;
    zend_string* s = zend_string_init("abc", 3, 0);
    {
        NorvString shared(s);
        EXPECT_EQ(refs(s), 2u);
        NorvString copy = shared;
        EXPECT_EQ(refs(s), 3u);
        // A move hands over the reference instead of adding one, so the count stays at 3 (s,
        // shared, moved) and copy is left empty.
        NorvString moved = std::move(copy);
        EXPECT_EQ(refs(s), 3u);
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved.compare("abc"), 0);
    }
    EXPECT_EQ(refs(s), 1u);
    // adopt takes over a reference without adding one, so the test makes a spare for it: the count
    // goes from 1 to 2 here and back to 1 when adopted is destroyed.
    zend_string_addref(s);
    { NorvString adopted = NorvString::adopt(s); }
    EXPECT_EQ(refs(s), 1u);
    zend_string_release(s);
}

TEST(NorvString, LeavesInternedStringsAlone) {
    pallix_embed::Request request;
    // Interned strings are shared across the engine and are not reference counted, so neither
    // wrapping, copying nor destroying may change the count.
    zend_string* known = ZSTR_KNOWN(ZEND_STR_MESSAGE);
    const uint32_t before = refs(known);
    { NorvString a(known), b = a; }
    EXPECT_EQ(refs(known), before);
    EXPECT_STREQ(ZSTR_VAL(known), "message");
}

TEST(NorvString, BuildsFromTextAndSmartStrings) {
    pallix_embed::Request request;
    NorvString persistent("text", true);
    EXPECT_TRUE(GC_FLAGS(persistent.get()) & IS_STR_PERSISTENT);
    EXPECT_EQ(NorvString("a\0b", false).size(), 1u);  // a C text ends at its zero
    // A string_view carries its own length, so the zero byte is kept as the second of three.
    EXPECT_EQ(NorvString(std::string_view("a\0b", 3)).size(), 3u);

    smart_str empty = {};
    // A smart_str that was never written to has no string, and the extraction yields the engine's
    // shared empty string, compared here by address.
    EXPECT_EQ(NorvString::smartStrExtract(empty).get(), ZSTR_EMPTY_ALLOC());
    smart_str buffer = {};
    smart_str_appends(&buffer, "built");
    NorvString built = NorvString::smartStrExtract(buffer);
    EXPECT_EQ(built.view(), "built");
    // The extraction took the string out of the buffer, which leaves built as its owner and
    // nothing in the buffer to free.
    EXPECT_EQ(buffer.s, nullptr);
    EXPECT_EQ(fmt::format("[{:>7}]", built), "[  built]");
    EXPECT_EQ(fmt::format("[{}]", NorvString()), "[]");
}

TEST(NorvArray, LooksUpKeysAsPhpDoes) {
    pallix_embed::Request request;
    zval array;
    array_init(&array);
    // Stored under the integer 12, yet it must be found by the text "12". The text "012" is not a
    // canonical integer because of its leading zero, so it stays a string key.
    add_index_string(&array, 12, "twelve");
    add_assoc_string(&array, "x", "ex");
    add_assoc_string(&array, "012", "string key");
    {
        NorvArray wrapped(Z_ARRVAL(array));
        EXPECT_EQ(GC_REFCOUNT(Z_ARRVAL(array)), 2u);
        struct { const char* key; const char* value; } cases[] = {
            {"12", "twelve"}, {"x", "ex"}, {"012", "string key"}, {"13", nullptr}, {"", nullptr}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.key);
            zval* found = wrapped.at(c.key);
            if (c.value == nullptr) {
                EXPECT_EQ(found, nullptr);
            } else {
                ASSERT_NE(found, nullptr);
                EXPECT_STREQ(Z_STRVAL_P(found), c.value);
            }
        }
    }
    EXPECT_EQ(GC_REFCOUNT(Z_ARRVAL(array)), 1u);
    zval_ptr_dtor(&array);

    EXPECT_EQ(NorvArray().at("x"), nullptr);
    // The engine's shared empty array is immutable and must not be counted. The const_cast only
    // satisfies the parameter type.
    const uint32_t before = GC_REFCOUNT(const_cast<zend_array*>(&zend_empty_array));
    { NorvArray immutable(const_cast<zend_array*>(&zend_empty_array)); }
    EXPECT_EQ(GC_REFCOUNT(const_cast<zend_array*>(&zend_empty_array)), before);
}

TEST(ZVal, SharesCopiesAndMovesValues) {
    pallix_embed::Request request;
    zval array;
    array_init(&array);
    {
        ZVal shared(&array);
        EXPECT_EQ(Z_REFCOUNT(array), 2u);
        ZVal copy = shared;
        EXPECT_EQ(Z_REFCOUNT(array), 3u);
        ZVal moved = std::move(copy);
        EXPECT_TRUE(copy.undefined());
        EXPECT_EQ(Z_REFCOUNT(array), 3u);
        // The assignment gives up moved's old reference and takes one from shared. Both are to the
        // same array, so the count ends at 3 again, and assigning an empty ZVal then brings it to
        // 2.
        moved = shared;
        EXPECT_EQ(Z_REFCOUNT(array), 3u);
        moved = ZVal();
        EXPECT_EQ(Z_REFCOUNT(array), 2u);
    }
    EXPECT_EQ(Z_REFCOUNT(array), 1u);
    zval_ptr_dtor(&array);

    zval interned;
    // This macro marks the value as not counted, so copies of the ZVal leave the string's count
    // alone.
    ZVAL_INTERNED_STR(&interned, ZSTR_KNOWN(ZEND_STR_MESSAGE));
    { ZVal a(&interned), b = a; EXPECT_EQ(b.asString().view(), "message"); }
    EXPECT_TRUE(ZVal(nullptr).undefined());

    zval number;
    ZVAL_LONG(&number, 42);
    EXPECT_EQ(ZVal(&number).asString().view(), "42");
}

// The super globals that the engine makes only for scripts that name them are read from copies
// built as the engine builds them, and stay unmade: the script sees what it sees without us.
TEST(SuperGlobals, FindsEntriesWithoutMakingTheSuperGlobalsTheEngineMakesOnDemand) {
    pallix_embed::RequestSetup setup;
    setup.server = {{"HTTP_HOST", "example.test"}};
    setup.query_string = "k=from+get";
    pallix_embed::Request request(setup);
    const ZVal host = NorvPHP::SuperGlobals::find("_SERVER", "HTTP_HOST");
    ASSERT_EQ(Z_TYPE_P(host.get()), IS_STRING);
    EXPECT_STREQ(Z_STRVAL_P(host.get()), "example.test");
    EXPECT_NE(NorvPHP::SuperGlobals::find("_SERVER", "REQUEST_TIME").get(), nullptr);
    EXPECT_NE(NorvPHP::SuperGlobals::fetch_superglobal("_ENV"), nullptr);
    const ZVal merged = NorvPHP::SuperGlobals::find("_REQUEST", "k");
    ASSERT_EQ(Z_TYPE_P(merged.get()), IS_STRING);
    // The value comes from the query string, where "+" decodes to a space.
    EXPECT_STREQ(Z_STRVAL_P(merged.get()), "from get");

    EXPECT_TRUE(NorvPHP::SuperGlobals::find("_SERVER", "MISSING").undefined());
    EXPECT_TRUE(NorvPHP::SuperGlobals::find("_NOSUCH", "HTTP_HOST").undefined());
    EXPECT_EQ(NorvPHP::SuperGlobals::fetch_superglobal("GLOBALS"), nullptr);
    NorvPHP::SuperGlobals::release_private_copies();
    // The names are given as string literals because compiling a script that names $_SERVER as a
    // variable would itself make it. One dash is printed for each of the three that is absent.
    const char* made = "foreach (['_SERVER', '_ENV', '_REQUEST'] as $n) echo array_key_exists($n, $GLOBALS) ? $n : '-';";
    EXPECT_EQ(request.run(made).output, "---");

    // Once the script has made one, that one is read.
    request.run("$_REQUEST['k'] = 'v'; $_SERVER;");
    // The query string still says "from get", so "v" can only come from the script's own
    // $_REQUEST.
    const ZVal k = NorvPHP::SuperGlobals::find("_REQUEST", "k");
    ASSERT_EQ(Z_TYPE_P(k.get()), IS_STRING);
    EXPECT_STREQ(Z_STRVAL_P(k.get()), "v");
    // Equal addresses show that the engine's own table is returned and not a copy. The bare
    // "$_SERVER;" was enough to have it made, since that happens when the script is compiled.
    EXPECT_EQ(NorvPHP::SuperGlobals::fetch_superglobal("_SERVER"), Z_ARRVAL(PG(http_globals)[TRACK_VARS_SERVER]));
}

}  // namespace
