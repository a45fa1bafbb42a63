/*
 * Checks how secrets are blanked out of reported request data: query strings, URLs, headers,
 * bodies and PHP's superglobal arrays. The tests are mostly tables of an input and its exact
 * expected output, because everything except the secret value must come through unchanged, keys
 * included. A name is secret when its words say so or when it is the session cookie's name given
 * to the Scrubber. Cookie names added later matter only for arrays that hold cookies, and must be
 * added before the array is scrubbed.
 */
#include "core/lib/norvphp_redact.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "pallix/rpc/php/v1/php.pb.h"

namespace {

using NorvPHP::redact::is_secret_name;
using NorvPHP::redact::Scrubber;
using pallix::rpc::php::v1::NorvArray;

TEST(SecretNames, AWordOfTheNameDecides) {
    // A name is split at separators, digits and changes of case, and whole words are compared:
    // "userPassword" contains the word "password", while "userpassword" is a single unknown word.
    // "key" and "api" are harmless alone and secret together, and "public_key" shows that not
    // every pair with "key" counts.
    const std::pair<std::string_view, bool> cases[] = {
        {"password", true},
        {"user_password", true},
        {"PASSWORD", true},
        {"userPassword", true},
        {"passwd", true},
        {"PHP_AUTH_PWD", true},
        {"db.secret", true},
        {"client-secrets", true},   // a plural is the word too
        {"csrf_token", true},
        {"accessToken", true},
        {"HTTP_AUTHORIZATION", true},
        {"aws_credentials", true},
        {"X-Api-Key", true},
        {"api_key", true},
        {"apikey", true},
        {"APIKey", true},           // capitals then a capitalised word: API, Key
        {"XApiKey", true},
        {"access key", true},
        {"private_keys", true},
        {"token2", true},           // digits end a word
        {"user[password]", true},   // PHP's array syntax in a form
        {"author", false},
        {"tokenizer", false},
        {"secretary", false},
        {"passport", false},
        {"userpassword", false},    // not a word of its own
        {"api", false},
        {"key", false},
        {"public_key", false},
        {"monkey", false},
        {"page", false},
        {"", false},
    };
    for (const auto& [name, secret] : cases)
        EXPECT_EQ(is_secret_name(name), secret) << '"' << name << '"';
}

TEST(SecretNames, TheSessionCookieIsASecretAnyCase) {
    // The session name is compared as a whole, not by words: "token2" is secret because of its
    // word "token", but "PHPSESSID2" is simply another name.
    const Scrubber scrubber("PHPSESSID");
    EXPECT_TRUE(scrubber.is_secret("PHPSESSID"));
    EXPECT_TRUE(scrubber.is_secret("phpsessid"));
    EXPECT_FALSE(scrubber.is_secret("PHPSESSID2"));
    EXPECT_FALSE(Scrubber().is_secret(""));  // no session name: the empty key is no secret
}

TEST(Scrubber, QueryStringsKeepEveryKey) {
    const Scrubber scrubber("sid");
    // The key is decoded only for the comparison and written back as it came, so "api%5Fkey" keeps
    // its escape. An empty value after '=' is replaced as well, and empty pairs such as "&&"
    // survive.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"api_key=abc&page=2", "api_key=[redacted]&page=2"},
        {"page=2&token=", "page=2&token=[redacted]"},
        {"a=1&&sid=x&b", "a=1&&sid=[redacted]&b"},
        {"api%5Fkey=abc", "api%5Fkey=[redacted]"},  // keys match as the engine decodes them
        {"api+key=abc", "api+key=[redacted]"},
        {"user%5Bpassword%5D=abc", "user%5Bpassword%5D=[redacted]"},
        {"token", "token"},                          // a key without a value has nothing to hide
        {"q=token%3Dabc", "q=token%3Dabc"},         // a value that mentions a name is no key
        {"", ""},
    };
    for (const auto& [query, expected] : cases)
        EXPECT_EQ(scrubber.query(query), expected) << query;
    // Only what follows '?' is treated as a query; the same text in a path stays.
    EXPECT_EQ(scrubber.url("http://h:80/p?api_key=abc&page=2"), "http://h:80/p?api_key=[redacted]&page=2");
    EXPECT_EQ(scrubber.url("http://h:80/token=abc"), "http://h:80/token=abc");  // no query string
}

TEST(Scrubber, HeadersByName) {
    const Scrubber scrubber;
    // The header's name picks the rule. Secret names lose the whole value. Cookie loses the value
    // of every pair, even a harmless "theme", while Set-Cookie loses only that of its first pair
    // and keeps attributes such as Path. Referer and Location are treated as URLs, so only their
    // secret parameters change.
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        {"Authorization", "Basic YWxpY2U6czNjcmV0", "[redacted]"},
        {"proxy-authorization", "Bearer abc", "[redacted]"},
        {"X-Api-Key", "abc", "[redacted]"},
        {"X-Auth-Token", "abc", "[redacted]"},
        {"Cookie", "PHPSESSID=abc; theme=dark", "PHPSESSID=[redacted]; theme=[redacted]"},
        {"Set-Cookie", "sid=abc; Path=/; HttpOnly", "sid=[redacted]; Path=/; HttpOnly"},
        {"Set-Cookie", "broken", "broken"},
        {"Referer", "https://h/login?password=abc&next=/", "https://h/login?password=[redacted]&next=/"},
        {"Location", "/cb?access_token=abc", "/cb?access_token=[redacted]"},
        {"Accept", "text/html", "text/html"},
        {"X-Author", "alice", "alice"},
    };
    for (const auto& [name, value, expected] : cases)
        EXPECT_EQ(scrubber.header(name, value), expected) << name << ": " << value;
    // The text after the colon keeps its blank, or its lack of one. A status line has no colon and
    // so no header name, and passes unchanged.
    EXPECT_EQ(scrubber.header_line("Set-Cookie: sid=abc"), "Set-Cookie: sid=[redacted]");
    EXPECT_EQ(scrubber.header_line("X-Api-Key:abc"), "X-Api-Key:[redacted]");
    EXPECT_EQ(scrubber.header_line("HTTP/1.1 200 OK"), "HTTP/1.1 200 OK");
}

TEST(Scrubber, ReportedHeaderLinesKeepTheirBlanks) {
    // Here the name is the element's key and the value still starts with the blank that followed
    // the colon. That blank must neither hide the cookie pair from the scrubber nor get lost,
    // except where the whole value is replaced.
    NorvArray headers;
    for (const auto& [name, value] : {std::pair{"Set-Cookie", " sid=abc; Path=/"}, std::pair{"X-A", " 1"},
                                      std::pair{"Authorization", "Bearer abc"}}) {
        auto* element = headers.add_elements();
        element->set_string_key(name);
        element->mutable_value()->set_string_value(value);
    }
    Scrubber().headers(headers);
    EXPECT_EQ(headers.elements(0).value().string_value(), " sid=[redacted]; Path=/");
    EXPECT_EQ(headers.elements(1).value().string_value(), " 1");
    EXPECT_EQ(headers.elements(2).value().string_value(), "[redacted]");
    EXPECT_EQ(headers.elements(2).string_key(), "Authorization");
}

// The media type selects the rule, whatever its case and parameters: forms are handled like query
// strings, and JSON includes types ending in "+json". Other types and an empty one leave the body
// as it is.
TEST(Scrubber, BodiesOfFormsAndJson) {
    const Scrubber scrubber("PHPSESSID");
    // In JSON the replacement is always a quoted string, so 12 becomes "[redacted]" with its
    // quotes and the document stays well formed. An object or array under a secret key is replaced
    // as a whole, and the "]" inside a string must not be taken for the end of the array. A body
    // cut off after the colon or within the value still gets the replacement. "password" as a
    // value, as in "note", is no key.
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        {"application/x-www-form-urlencoded", "user=alice&password=s3cret", "user=alice&password=[redacted]"},
        {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", "PHPSESSID=abc", "PHPSESSID=[redacted]"},
        {"application/json", R"({"user":"alice","password":"s3cret","n":1})",
         R"({"user":"alice","password":"[redacted]","n":1})"},
        // every kind of value, at any depth; the key's escapes are decoded to match it
        {"application/json; charset=utf-8",
         R"([{"a":{"api_key" : 12, "x":[1,{"token":{"deep":"v"}}]}, "pass\u0077ord": [1, "]"], "secret":true}])",
         R"([{"a":{"api_key" : "[redacted]", "x":[1,{"token":"[redacted]"}]}, "pass\u0077ord": "[redacted]", "secret":"[redacted]"}])"},
        {"application/vnd.api+json", R"({"token":"a\"b"})", R"({"token":"[redacted]"})"},
        {"application/json", R"({"note":"password","password":)", R"({"note":"password","password":"[redacted]")"},
        {"application/json", R"({"token":"unterminated)", R"({"token":"[redacted]")"},
        {"text/plain", "password=s3cret", "password=s3cret"},
        {"", "password=s3cret", "password=s3cret"},
    };
    for (const auto& [type, body, expected] : cases)
        EXPECT_EQ(scrubber.body(type, body), expected) << type << ": " << body;
}

// A reported array of string keys and string values; a value that begins with '{' is a nested
// array of one element "k" => the rest.
NorvArray array_of(std::initializer_list<std::pair<std::string_view, std::string_view>> elements) {
    NorvArray array;
    for (const auto& [key, value] : elements) {
        auto* element = array.add_elements();
        // A string_view need not end in a zero byte, so the length goes along with the pointer.
        element->set_string_key(key.data(), key.size());
        if (value.starts_with('{')) {
            auto* nested = element->mutable_value()->mutable_array_value()->add_elements();
            // The inner key is itself a secret name: {"login", "{s3cret"} builds login[password] =
            // s3cret.
            nested->set_string_key("password");
            nested->mutable_value()->set_string_value(std::string(value.substr(1)));
        } else {
            element->mutable_value()->set_string_value(value.data(), value.size());
        }
    }
    return array;
}

// Reads back what array_of builds: a nested array shows as '{' and the value of its first element,
// so it must have one. A missing key gives "(absent)", which makes a dropped element fail the
// comparison.
std::string value_of(const NorvArray& array, std::string_view key) {
    for (const auto& element : array.elements())
        if (element.string_key() == key)
            return element.value().has_array_value() ? "{" + element.value().array_value().elements(0).value().string_value()
                                                     : element.value().string_value();
    return "(absent)";
}

TEST(Scrubber, SuperGlobalsKeepTheirKeys) {
    Scrubber scrubber("PHPSESSID");
    scrubber.add_cookie_name("theme");
    // The session cookie is also an ordinary cookie, so its name arrives twice.
    scrubber.add_cookie_name("PHPSESSID");

    // Values that carry names of their own are scrubbed by their format: HTTP_COOKIE as a cookie
    // header, QUERY_STRING as a query, REQUEST_URI as a URL. The others are judged by the
    // variable's name, which is why PHP_AUTH_USER stays and PHP_AUTH_PW goes.
    NorvArray server = array_of({{"PHP_AUTH_USER", "alice"},
                                 {"PHP_AUTH_PW", "s3cret"},
                                 {"HTTP_AUTHORIZATION", "Basic YWxpY2U6czNjcmV0"},
                                 {"HTTP_COOKIE", "PHPSESSID=abc; theme=dark"},
                                 {"QUERY_STRING", "api_key=k&page=2"},
                                 {"REQUEST_URI", "/p?api_key=k&page=2"},
                                 {"HTTP_X_API_KEY", "k"},
                                 {"DB_PASSWORD", "p"},
                                 {"HTTP_HOST", "h"}});
    NorvArray env = server;  // under FastCGI the environment holds the request's variables too
    scrubber.super_global("_SERVER", server);
    scrubber.super_global("_ENV", env);
    const std::pair<std::string_view, std::string_view> server_expected[] = {
        {"PHP_AUTH_USER", "alice"},
        {"PHP_AUTH_PW", "[redacted]"},
        {"HTTP_AUTHORIZATION", "[redacted]"},
        {"HTTP_COOKIE", "PHPSESSID=[redacted]; theme=[redacted]"},
        {"QUERY_STRING", "api_key=[redacted]&page=2"},
        {"REQUEST_URI", "/p?api_key=[redacted]&page=2"},
        {"HTTP_X_API_KEY", "[redacted]"},
        {"DB_PASSWORD", "[redacted]"},
        {"HTTP_HOST", "h"},
    };
    for (const auto& [key, expected] : server_expected) {
        EXPECT_EQ(value_of(server, key), expected) << key;
        EXPECT_EQ(value_of(env, key), expected) << key;
    }

    // PHP can put the query string into argv, where the elements have no telling key. The text
    // itself has to be scrubbed as a query.
    NorvArray argv;
    auto* args = argv.add_elements();
    args->set_string_key("argv");
    args->mutable_value()->mutable_array_value()->add_elements()->mutable_value()->set_string_value("token=t&page=2");
    scrubber.super_global("_SERVER", argv);
    EXPECT_EQ(argv.elements(0).value().array_value().elements(0).value().string_value(), "token=[redacted]&page=2");

    NorvArray cookies = array_of({{"PHPSESSID", "abc"}, {"theme", "dark"}, {"nested", "{x"}});
    scrubber.super_global("_COOKIE", cookies);
    EXPECT_EQ(value_of(cookies, "PHPSESSID"), "[redacted]");
    EXPECT_EQ(value_of(cookies, "theme"), "[redacted]");
    // No '{' in front: in $_COOKIE an array is replaced as a whole by the string, although
    // "nested" was never added as a cookie name.
    EXPECT_EQ(value_of(cookies, "nested"), "[redacted]");

    // $_REQUEST holds the cookies too; $_GET and $_POST only their secret keys.
    for (std::string_view name : {"_REQUEST", "_GET", "_POST"}) {
        // Built anew for each name, because super_global changes the array in place.
        NorvArray form = array_of({{"user", "alice"}, {"password", "s3cret"}, {"theme", "dark"},
                                   {"PHPSESSID", "abc"}, {"login", "{s3cret"}, {"page", "2"}});
        scrubber.super_global(name, form);
        EXPECT_EQ(value_of(form, "user"), "alice") << name;
        EXPECT_EQ(value_of(form, "password"), "[redacted]") << name;
        // "theme" is secret only as a cookie's name, so it is hidden just where cookies are merged
        // in. PHPSESSID is the session name and is hidden in all three.
        EXPECT_EQ(value_of(form, "theme"), name == "_REQUEST" ? "[redacted]" : "dark") << name;
        EXPECT_EQ(value_of(form, "PHPSESSID"), "[redacted]") << name;
        // The '{' shows that the array itself is kept and only its inner value replaced.
        EXPECT_EQ(value_of(form, "login"), "{[redacted]") << name;  // login[password]
        EXPECT_EQ(value_of(form, "page"), "2") << name;
        EXPECT_EQ(form.elements_size(), 6) << name;
    }
}

}  // namespace
