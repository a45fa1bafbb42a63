#pragma once
// The toolbar's access decision for one request: a token "pryxtok" from the query, the header
// or the cookie (the first string found decides), checked against the key that the daemon's
// configuration pushes (namespace "pryx", key "token_key"). Without a key no token is granted.
#include <optional>
#include <string>

#include "YAccessToken.h"

class PryxAccessManager {
public:
    // The pushed configuration's namespace and key of the token key.
    static constexpr const char* kKeyNamespace = "pryx";
    static constexpr const char* kKeyName = "token_key";

    // Looks the token up and decides; true when granted.
    bool rinit(int type, int module_number);
    void rshutdown(int, int) {}

    bool granted() const { return granted_; }
    // A granted token that came in the query refreshes the cookie.
    bool refresh_cookie() const { return refresh_cookie_; }
    // Null until a token was read.
    const YAccessToken* token() const { return token_ ? &*token_ : nullptr; }

private:
    bool granted_ = false;
    bool refresh_cookie_ = false;
    std::optional<YAccessToken> token_;
};
