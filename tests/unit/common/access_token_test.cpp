/*
 * Exercises YAccessToken with a fixed key, clock and nonce: its hash functions, the round trip
 * from minting to checking, altered tokens, and input that mint refuses. The current time is an
 * argument, so expiry is tested without waiting. The expectations keep two questions apart:
 * valid() is about form and signature, expired() about the clock.
 */
#include <gtest/gtest.h>

#include <string>

#include "YAccessToken.h"

namespace {

constexpr std::string_view kKey = "0123456789abcdef-test-key";
constexpr int64_t kNow = 1'800'000'000;
constexpr std::string_view kNonce = "00112233aabbccdd";

TEST(AccessToken, Sha256AndHmacMatchPublishedVectors) {
    // FIPS 180-2 "abc"; RFC 4231 test case 2.
    const auto digest = YAccessToken::sha256("abc");
    // Only the first and last bytes of this digest are compared; the HMAC checks below compare
    // whole digests.
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
    EXPECT_EQ(YAccessToken::hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A key longer than the block is hashed first (RFC 4231 test case 6).
    EXPECT_EQ(YAccessToken::hmac_sha256_hex(std::string(131, '\xaa'),
                                            "Test Using Larger Than Block-Size Key - Hash Key First"),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(AccessToken, MintedTokenIsValidUntilItsExpiry) {
    const std::string text = YAccessToken::mint(kKey, "alice", kNow + 60, kNonce);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(YAccessToken::cookie_safe(text));

    const YAccessToken fresh(text, kKey, kNow);
    EXPECT_TRUE(fresh.valid());
    EXPECT_FALSE(fresh.expired());
    EXPECT_EQ(fresh.text(), text);
    EXPECT_EQ(fresh.subject(), "alice");

    // The expiry second itself already counts as expired, yet the token stays valid because its
    // signature still holds.
    const YAccessToken late(text, kKey, kNow + 60);
    EXPECT_TRUE(late.valid());
    EXPECT_TRUE(late.expired());

    // Random nonces differ.
    EXPECT_NE(YAccessToken::mint(kKey, "alice", kNow), YAccessToken::mint(kKey, "alice", kNow));
}

TEST(AccessToken, ForgedOrMalformedTokensAreInvalid) {
    const std::string good = YAccessToken::mint(kKey, "alice", kNow + 60, kNonce);
    std::string flipped_mac = good;
    // Picks a digit other than the present one, so the MAC changes whatever its last character
    // was.
    flipped_mac.back() = flipped_mac.back() == '0' ? '1' : '0';
    std::string longer_expiry = good;
    // The ten expiry digits start at offset 3, after the two-character version and a separator, so
    // 1800000060 becomes 1900000000.
    longer_expiry.replace(3, 10, "1900000000");  // the signed part changed, the MAC did not
    const struct {
        const char* what;
        std::string text;
        std::string_view key;
    } cases[] = {
        {"another key", good, "another-key-of-enough-length"},
        {"no key", good, ""},
        {"short key", good, "short"},
        {"mac changed", flipped_mac, kKey},
        {"expiry changed", longer_expiry, kKey},
        {"empty", "", kKey},
        {"garbage", "pryx", kKey},
        {"missing part", good.substr(0, good.rfind('.')), kKey},
        {"extra part", good + ".x", kKey},
        {"upper-case mac", good.substr(0, good.size() - 64) + std::string(64, 'A'), kKey},
        {"cookie-unsafe byte", good + ";", kKey},
        {"too long", std::string(300, 'a'), kKey},
        {"other version", "v2" + good.substr(2), kKey},
    };
    for (const auto& c : cases) {
        const YAccessToken token(c.text, c.key, kNow);
        EXPECT_FALSE(token.valid()) << c.what;
        // A rejected token gives back no text, so a caller cannot pass the bad input on through
        // text().
        EXPECT_TRUE(token.text().empty()) << c.what;
    }
}

TEST(AccessToken, MintRefusesWhatItCannotSign) {
    // A refusal shows as an empty string, so callers of mint have to test for it.
    EXPECT_EQ(YAccessToken::mint("short", "alice", kNow, kNonce), "");
    EXPECT_EQ(YAccessToken::mint(kKey, "al ice", kNow, kNonce), "");
    EXPECT_EQ(YAccessToken::mint(kKey, "", kNow, kNonce), "");
    // The dot separates the parts of a token, so a subject containing one would blur where each
    // part ends.
    EXPECT_EQ(YAccessToken::mint(kKey, "a.b", kNow, kNonce), "");
    EXPECT_EQ(YAccessToken::mint(kKey, "alice", kNow, "xyz"), "");
}

}  // namespace
