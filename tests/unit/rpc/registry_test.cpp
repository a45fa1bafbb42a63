/*
 * Checks the method registry as a mapping in both directions: the id in a table row must be the
 * hash of the row's name, and lookups by name and by id must lead back to that row. Unknown names
 * give id 0 and unknown ids a null pointer. The last tests look at the message types tied to a row
 * and at a synchronous stub that has no client.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "pallix/rpc/Registry.h"
#include "pallix/rpc/config/v1/config.rpc.h"
#include "pallix/rpc/php/v1/php.rpc.h"
#include "pallix/rpc/v1/daemon.rpc.h"

using pallix::rpc::Registry;

TEST(Registry, EveryMethodHasItsStableUniqueId) {
    std::set<uint32_t> ids;
    for (size_t i = 0; i < pallix::rpc::detail::method_table_size; ++i) {
        const pallix::rpc::MethodInfo& m = pallix::rpc::detail::method_table[i];
        SCOPED_TRACE(m.name);
        EXPECT_NE(m.id, 0u);
        EXPECT_EQ(m.id, Registry::hash_name(m.name));
        EXPECT_EQ(Registry::method_id_from_name(m.name), m.id);
        // Compares addresses: the lookup must return the table's own row, not an equal copy.
        EXPECT_EQ(Registry::method(m.id), &m);
        // insert() reports false for a value already in the set, so two names hashing to the same
        // id fail here.
        EXPECT_TRUE(ids.insert(m.id).second);
    }
    // Ids are part of the wire: a change breaks every deployed peer.
    EXPECT_EQ(Registry::method_id_from_name("pallix.rpc.php.v1.PhpService/RequestStart"), 0x17d8ba46u);
    EXPECT_EQ(pallix::rpc::php::v1::PhpService::RequestEnd_method_id,
              Registry::method_id_from_name("pallix.rpc.php.v1.PhpService/RequestEnd"));
}

TEST(Registry, UnknownNamesAndIdsResolveToNothing) {
    EXPECT_EQ(Registry::method_id_from_name("pallix.rpc.php.v1.PhpService/Missing"), 0u);
    // A dot in place of the slash is enough to make the name unknown.
    EXPECT_EQ(Registry::method_id_from_name("pallix.rpc.php.v1.PhpService.RequestStart"), 0u);
    EXPECT_EQ(Registry::method_id_from_name(""), 0u);
    // A well-formed hash that belongs to no row.
    EXPECT_EQ(Registry::method(Registry::hash_name("nothing/Here")), nullptr);
}

TEST(Registry, MethodsKnowTheirMessages) {
    const pallix::rpc::MethodInfo* m =
        Registry::method(Registry::method_id_from_name("pallix.rpc.config.v1.ConfigService/GetId"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->request().GetDescriptor()->full_name(), "pallix.rpc.config.v1.GetIdRequest");
    EXPECT_EQ(m->response().GetDescriptor()->full_name(), "pallix.rpc.config.v1.GetIdResponse");
}

TEST(SyncStub, RefusesWithoutClient) {
    pallix::rpc::config::v1::ConfigServiceStub stub(nullptr);
    pallix::rpc::config::v1::GetIdResponse response;
    pallix::rpc::Status status = stub.GetId({}, response);
    EXPECT_EQ(status.code, 9u);
    EXPECT_EQ(status.message, "Client is not initialized");
    EXPECT_EQ(stub.GetUuid_method_id(), Registry::method_id_from_name("pallix.rpc.config.v1.ConfigService/GetUuid"));
}
