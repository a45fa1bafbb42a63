#pragma once
// The developer toolbar's access token: a credential that the daemon's key signs and that
// expires. Text form, in a cookie-safe alphabet ([A-Za-z0-9_.-] only):
//
//     v1.<expiry>.<subject>.<nonce>.<mac>
//
// expiry: seconds since the epoch, decimal; subject: who the token was minted for,
// [A-Za-z0-9_-]{1,64}; nonce: 16 lower-case hex digits; mac: HMAC-SHA256 under the key of
// everything before its dot, 64 lower-case hex digits. The MAC is compared in constant time.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class YAccessToken {
public:
    // The longest token text accepted; longer texts are refused unread.
    static constexpr size_t kMaxLength = 256;
    // Keys shorter than this sign nothing and grant nothing.
    static constexpr size_t kMinKeyLength = 16;

    // Checks text against key at the wall-clock second now. An empty or short key grants nothing.
    YAccessToken(std::string_view text, std::string_view key, int64_t now);
    YAccessToken(const YAccessToken&) = default;
    YAccessToken& operator=(const YAccessToken&) = default;

    // Well formed and signed by the key.
    bool valid() const { return valid_; }
    // Refuses access although valid: the token has expired.
    bool expired() const { return expired_; }
    // The token's text, to send back as the cookie value; empty unless valid.
    const std::string& text() const { return text_; }
    const std::string& subject() const { return subject_; }
    int64_t expiry() const { return expiry_; }

    // A new token for subject, valid until expiry; nonce is made from the system's random source
    // when empty. Empty when the key is too short or the subject or nonce is not in their alphabet.
    static std::string mint(std::string_view key, std::string_view subject, int64_t expiry,
                            std::string_view nonce = {});
    // True when every byte of text is in the token alphabet (what a cookie value may carry).
    static bool cookie_safe(std::string_view text);

    // HMAC-SHA256 of message under key, in lower-case hex.
    static std::string hmac_sha256_hex(std::string_view key, std::string_view message);
    static std::array<uint8_t, 32> sha256(std::string_view data);

private:
    bool valid_ = false;
    bool expired_ = false;
    int64_t expiry_ = 0;
    std::string text_;
    std::string subject_;
};
