/*
 * Builds a fresh scrubber for each caller from the session.name setting and the string keys of
 * $_COOKIE, so that it matches the cookies as they stand at that moment.
 */
#include "core/norvphp_redact.h"

#include <string>

#include "core/norvphp_super_globals.h"
#include "engine/php_engine.h"

namespace NorvPHP {

redact::Scrubber request_scrubber() {
    constexpr std::string_view kSessionName = "session.name";
    const char* session_name = zend_ini_string_ex(kSessionName.data(), kSessionName.size(), 0, nullptr);
    redact::Scrubber scrubber(session_name != nullptr ? session_name : "");
    if (zend_array* cookies = SuperGlobals::fetch_superglobal("_COOKIE")) {
        zend_string* name = nullptr;
        ZEND_HASH_FOREACH_STR_KEY(cookies, name) {
            // Entries with an integer key arrive with a null name and are skipped.
            if (name != nullptr)
                scrubber.add_cookie_name({ZSTR_VAL(name), ZSTR_LEN(name)});
        }
        ZEND_HASH_FOREACH_END();
    }
    return scrubber;
}

}  // namespace NorvPHP
