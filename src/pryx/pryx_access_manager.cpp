/*
 * Decides whether a request may use the toolbar by trying a fixed list of token sources in order.
 * The first one that holds a string settles the matter, and the outcome stays in the members for
 * the accessors to report.
 */
#include "pryx/pryx_access_manager.h"

#include <string_view>

#include "YLogger.h"
#include "YTime.h"
#include "ZVal.h"
#include "config/lib/norvphp_config.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_super_globals.h"

namespace {

struct TokenSource {
    const char* global;
    const char* key;
    bool query;
};

constexpr TokenSource kSources[] = {
    {"_GET", "pryxtok", true},
    {"_SERVER", "HTTP_PRYXTOK", false},
    {"_COOKIE", "pryxtok", false},
};

std::string token_key() {
    NorvPHP::Config* config = NorvPHP::Config::instance();
    if (config == nullptr)
        return {};
    return std::string(config->get_value(PryxAccessManager::kKeyNamespace, PryxAccessManager::kKeyName).getString());
}

}  // namespace

bool PryxAccessManager::rinit(int, int) {
    for (const TokenSource& source : kSources) {
        const ZVal value = NorvPHP::SuperGlobals::find(source.global, source.key);
        // An absent value, or an array as from "?pryxtok[]=x", passes the turn to the next source.
        // Any string ends the search, even an expired token with a good one behind it in the
        // cookie.
        if (Z_TYPE_P(value.get()) != IS_STRING)
            continue;
        const std::string_view text(Z_STRVAL_P(value.get()), Z_STRLEN_P(value.get()));
        const std::string key = token_key();
        if (key.size() < YAccessToken::kMinKeyLength)
            YLOG(YLogger::DEBUG, "No toolbar token key configured: the toolbar grants no request");
        token_.emplace(text, key, YTime::now().sec);
        if (!token_->valid() || token_->expired()) {
            granted_ = false;
            refresh_cookie_ = false;
            return false;
        }
        granted_ = true;
        // A token from the header or the cookie grants this request without renewing the cookie; a
        // query token renews it if the configured maximum age is positive.
        refresh_cookie_ = source.query && NORVPHP_G(pryx.cookie_max_age) > 0;
        return true;
    }
    return false;
}
