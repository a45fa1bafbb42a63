/*
 * Replaces secret values with a marker in query strings, URLs, headers, cookies, bodies and
 * captured superglobals, while keys and the surrounding text stay readable. The decision rests on
 * names: a name is split into words, and these are compared with a fixed list; Scrubber adds the
 * session name and, for $_REQUEST, the known cookie names. Its methods choose the scanner that
 * fits the format: redact_pairs() for separated pairs, json() for JSON text, and the array walkers
 * for protobuf values. The scanners copy what they do not redact byte by byte, and decode keys
 * only for matching.
 */
#include "core/lib/norvphp_redact.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "pallix/rpc/php/v1/php.pb.h"

namespace NorvPHP::redact {

namespace {

// "pryxtok" is the developer toolbar's token, in the query, a header and a cookie.
constexpr std::array<std::string_view, 11> kSecretWords{
    "password", "passwd", "pwd", "secret", "token", "authorization", "credential",
    "apikey", "accesskey", "privatekey", "pryxtok"};
// First words of the pairs whose second word is "key".
constexpr std::array<std::string_view, 3> kKeyPairs{"api", "access", "private"};

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Changes ASCII letters only and does not depend on the locale; other bytes, such as those of
// UTF-8 sequences, pass through unchanged.
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (to_lower(a[i]) != to_lower(b[i]))
            return false;
    return true;
}

// A word (any case) or its plural.
bool is_word(std::string_view word, std::string_view wanted) {
    // Only a single extra "s" is dropped, and only when the length then fits: "Tokens" matches
    // "token", "tokenizer" does not.
    if (word.size() == wanted.size() + 1 && to_lower(word.back()) == 's')
        word.remove_suffix(1);
    return equals_ignoring_case(word, wanted);
}

template <size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
    for (std::string_view wanted : words)
        if (is_word(word, wanted))
            return true;
    return false;
}

enum CharKind : uint8_t { OTHER, LOWER, UPPER, DIGIT };

// Whatever is not an ASCII letter or digit is OTHER and so separates words: underscores, dashes,
// blanks, brackets, and every byte of a non-ASCII character.
CharKind kind_of(char c) { return is_lower(c) ? LOWER : is_upper(c) ? UPPER : is_digit(c) ? DIGIT : OTHER; }

// Calls each(previous word, word) for the words of name, views into it, until each returns true.
template <typename Each>
bool any_word(std::string_view name, Each&& each) {
    // "userAPIKey2" yields "user", "API", "Key" and "2", so the pair ("API", "Key") is seen. The
    // previous word is kept across separators, which makes "api_key" and "api-key" the same pair.
    std::string_view previous;
    size_t start = 0;
    CharKind before = OTHER;
    // Runs one step past the end, where the kind counts as OTHER, so that the last word is closed
    // like the others.
    for (size_t i = 0; i <= name.size(); ++i) {
        const CharKind kind = i < name.size() ? kind_of(name[i]) : OTHER;
        // A word ends at a separator, between digits and letters, and where a capital follows a
        // small letter.
        bool boundary = kind == OTHER || before == OTHER ||
                        (kind == DIGIT) != (before == DIGIT) || (kind == UPPER && before == LOWER);
        // Within a run of capitals only the last one starts a word, and only if a small letter
        // follows: in "APIKey" the split falls before "K", and "APIKEY" stays whole.
        if (kind == UPPER && before == UPPER)
            boundary = i + 1 < name.size() && is_lower(name[i + 1]);
        if (boundary) {
            // After a separator no word is open, and the boundary only marks where the next one
            // starts.
            if (before != OTHER) {
                const std::string_view word = name.substr(start, i - start);
                if (each(previous, word))
                    return true;
                previous = word;
            }
            start = i;
        }
        before = kind;
    }
    return false;
}

int hex_digit(char c) {
    if (is_digit(c))
        return c - '0';
    const char lower = to_lower(c);
    // -1 marks a character that is not a hex digit; callers test for it before they use the value.
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// A query string's key as the engine decodes it ('+' is a blank, %XX a byte).
std::string url_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            // A '%' without two hex digits after it stays literal. "pass%77ord" becomes
            // "password", so an encoded key is matched like a plain one.
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// text as pieces "key=value" between separators, where the value of each piece whose key secret
// accepts is redacted; a piece without '=' stays as it is.
template <typename Secret>
std::string redact_pairs(std::string_view text, char separator, Secret&& secret) {
    // With '&' and a secret "token", "a=1&token=x&b" keeps everything but the "x". Empty pieces
    // and a trailing separator survive, and only the first '=' of a piece ends its key, so a value
    // containing '=' is replaced whole.
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const size_t end = text.find(separator);
        const std::string_view piece = text.substr(0, end);
        const size_t equals = piece.find('=');
        if (equals != std::string_view::npos && secret(piece.substr(0, equals))) {
            out.append(piece.substr(0, equals + 1));
            out.append(kRedacted);
        } else {
            out.append(piece);
        }
        // Tested after the piece is written, so that the last piece, or an empty text, is handled
        // before the return.
        if (end == std::string_view::npos)
            return out;
        out += separator;
        text.remove_prefix(end + 1);
    }
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

void set_redacted(pallix::rpc::php::v1::ZVal& value) { value.set_string_value(kRedacted.data(), kRedacted.size()); }

// JSON text: the index just past the string that starts at begin (its closing quote).
size_t json_string_end(std::string_view text, size_t begin) {
    for (size_t i = begin + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// JSON text: the index just past the value that starts at begin.
size_t json_value_end(std::string_view text, size_t begin) {
    if (begin >= text.size())
        return begin;
    if (text[begin] == '"')
        return json_string_end(text, begin);
    if (text[begin] == '{' || text[begin] == '[') {
        // Braces and brackets share one counter, without a check that they pair up. A value never
        // closed extends to the end of the text, so a truncated body loses the whole rest of a
        // secret value.
        int depth = 0;
        for (size_t i = begin; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                // Strings are jumped over, because a brace inside one, as in {"a":"}"}, must not
                // change the depth. The -1 makes up for the loop's own increment.
                i = json_string_end(text, i) - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    // Numbers, true, false and null end at the next delimiter. If one stands at begin already, the
    // value is empty and begin itself is returned.
    size_t i = begin;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && text[i] != ' ' &&
           text[i] != '\t' && text[i] != '\n' && text[i] != '\r')
        ++i;
    return i;
}

size_t skip_json_blanks(std::string_view text, size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    return i;
}

// A JSON string's text (without quotes) with its escapes of ASCII characters decoded, for matching.
std::string json_key(std::string_view quoted) {
    std::string out;
    // The second argument is guarded for a lone opening quote, where size - 2 would wrap around.
    const std::string_view inner = quoted.substr(1, quoted.size() >= 2 ? quoted.size() - 2 : 0);
    for (size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\\' || i + 1 >= inner.size()) {
            out += inner[i];
            continue;
        }
        const char escaped = inner[++i];
        if (escaped == 'u') {
            int code = 0;
            bool valid = true;
            for (size_t k = 1; k <= 4 && valid; ++k) {
                const int digit = i + k < inner.size() ? hex_digit(inner[i + k]) : -1;
                valid = digit >= 0;
                code = code * 16 + digit;
            }
            if (valid) {
                out += code < 0x80 ? static_cast<char>(code) : '?';
                i += 4;
                continue;
            }
        }
        out += escaped;
    }
    return out;
}

// The media type of a Content-Type value, lower-cased.
std::string media_type(std::string_view content_type) {
    // "Application/JSON; charset=utf-8" becomes "application/json", which body() can compare
    // directly.
    std::string type(trim_blanks(content_type.substr(0, content_type.find(';'))));
    for (char& c : type)
        c = to_lower(c);
    return type;
}

}  // namespace

bool is_secret_name(std::string_view name) {
    return any_word(name, [](std::string_view previous, std::string_view word) {
        // Every word wanted is 3 to 14 letters long and begins with one of these.
        if (word.size() < 3 || word.size() > 14 || std::string_view("pstack").find(to_lower(word[0])) == std::string_view::npos)
            return false;
        // A word added to the list must also pass the length and first-letter test above, or it is
        // never compared.
        if (is_one_of(word, kSecretWords))
            return true;
        // "key" alone is not secret: "sort_key" passes, while "api_key" and "privateKeys" match
        // through the word before.
        if (!is_word(word, "key"))
            return false;
        for (std::string_view first : kKeyPairs)
            if (equals_ignoring_case(previous, first))
                return true;
        return false;
    });
}

bool Scrubber::is_secret(std::string_view key) const {
    // An empty session name is left out, since it would equal an empty key. The name is compared
    // whole, not word by word.
    return (!session_name_.empty() && equals_ignoring_case(key, session_name_)) || is_secret_name(key);
}

std::string Scrubber::query(std::string_view query) const {
    // The key is decoded for the decision only; the output keeps its original encoding.
    return redact_pairs(query, '&', [this](std::string_view key) { return is_secret(url_decode(key)); });
}

std::string Scrubber::url(std::string_view url) const {
    const size_t mark = url.find('?');
    if (mark == std::string_view::npos)
        return std::string(url);
    // Everything up to and including the '?' is copied as it is, and only what follows is searched
    // for secret keys.
    std::string out(url.substr(0, mark + 1));
    out += query(url.substr(mark + 1));
    return out;
}

std::string Scrubber::cookie_header(std::string_view value) {
    // Every cookie value counts as secret, whatever its name. In "a=1; b=2" the blank before "b"
    // belongs to the key and is kept.
    return redact_pairs(value, ';', [](std::string_view) { return true; });
}

std::string Scrubber::set_cookie(std::string_view value) {
    // Only the first piece is the cookie; attributes after the ';', such as Path or Expires, have
    // the same "key=value" form but are kept.
    const size_t end = value.find(';');
    const std::string_view cookie = value.substr(0, end);
    const size_t equals = cookie.find('=');
    if (equals == std::string_view::npos)
        return std::string(value);
    std::string out(cookie.substr(0, equals + 1));
    out += kRedacted;
    if (end != std::string_view::npos)
        out += value.substr(end);
    return out;
}

std::string Scrubber::header(std::string_view name, std::string_view value) const {
    // The blanks after the colon are kept in front of the marker. For a value of nothing but
    // blanks the search gives npos, which min() turns into the size, leaving an empty value.
    const size_t start = std::min(value.find_first_not_of(" \t"), value.size());
    std::string out(value.substr(0, start));
    value.remove_prefix(start);
    name = trim_blanks(name);
    // Headers with a known structure come before the test by name, so they lose only their secret
    // parts; a header with a secret name, such as Authorization, loses its whole value.
    if (equals_ignoring_case(name, "cookie"))
        out += cookie_header(value);
    else if (equals_ignoring_case(name, "set-cookie"))
        out += set_cookie(value);
    else if (equals_ignoring_case(name, "referer") || equals_ignoring_case(name, "location") ||
             equals_ignoring_case(name, "content-location"))
        out += url(value);
    else if (is_secret(name))
        out += kRedacted;
    else
        out += value;
    return out;
}

std::string Scrubber::header_line(std::string_view line) const {
    const size_t colon = line.find(':');
    // A line without a colon, such as an HTTP status line, has no name to judge and is returned
    // unchanged.
    if (colon == std::string_view::npos)
        return std::string(line);
    std::string out(line.substr(0, colon + 1));
    out += header(line.substr(0, colon), line.substr(colon + 1));
    return out;
}

std::string Scrubber::body(std::string_view content_type, std::string_view body) const {
    const std::string type = media_type(content_type);
    if (type == "application/x-www-form-urlencoded")
        return query(body);
    // The suffix covers types such as "application/problem+json"; the length test demands
    // something in front of it. Bodies of types not handled here are returned as they are.
    if (type == "application/json" || (type.size() > 5 && type.ends_with("+json")))
        return json(body);
    return std::string(body);
}

std::string Scrubber::json(std::string_view text) const {
    // A key is a string followed by ':'; the value after a secret key, whatever its type, becomes
    // the marker string. Malformed text is copied as it comes.
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '"') {
            out += text[i++];
            continue;
        }
        const size_t end = json_string_end(text, i);
        const size_t colon = skip_json_blanks(text, end);
        // String values come through here too, but without a ':' after them they are not keys and
        // are copied.
        const bool secret = colon < text.size() && text[colon] == ':' && is_secret(json_key(text.substr(i, end - i)));
        if (!secret) {
            out.append(text.substr(i, end - i));
            // Moves past this string only, so an object or array under a harmless key is scanned
            // in its turn for secret keys inside it.
            i = end;
            continue;
        }
        const size_t value = skip_json_blanks(text, colon + 1);
        // Copies the key, the colon and the blanks around it unchanged. In {"apiKey": [1, 2], "n":
        // 3} the whole array gives way to the marker string and scanning resumes at the comma, so
        // the JSON stays well-formed.
        out.append(text.substr(i, value - i));
        out += '"';
        out += kRedacted;
        out += '"';
        i = json_value_end(text, value);
    }
    return out;
}

void Scrubber::headers(ProtoArray& headers) const {
    for (pallix::rpc::php::v1::NorvArrayElement& element : *headers.mutable_elements()) {
        // Entries without a string key, or whose value is not a string, are left as they are.
        if (!element.has_string_key() || !element.value().has_string_value())
            continue;
        std::string scrubbed = header(element.string_key(), element.value().string_value());
        // An unchanged value is not written back.
        if (scrubbed != element.value().string_value())
            element.mutable_value()->set_string_value(std::move(scrubbed));
    }
}

void Scrubber::super_global(std::string_view name, ProtoArray& array) const {
    // Every entry of $_COOKIE is a cookie value, so all are replaced without looking at their
    // names.
    if (name == "_COOKIE") {
        for (pallix::rpc::php::v1::NorvArrayElement& element : *array.mutable_elements())
            set_redacted(*element.mutable_value());
    } else if (name == "_SERVER" || name == "_ENV") {
        // Under FastCGI the request's variables are the environment too.
        scrub_server(array);
    } else {
        // $_REQUEST can mix cookies with query and form fields, so there the known cookie names
        // count as secret too.
        scrub_array(array, name == "_REQUEST");
    }
}

void Scrubber::scrub_array(ProtoArray& array, bool with_cookies) const {
    for (pallix::rpc::php::v1::NorvArrayElement& element : *array.mutable_elements()) {
        // The key is judged before the type of the value, so an array under a secret key is
        // replaced as a whole and not searched.
        if (element.has_string_key() &&
            (is_secret(element.string_key()) || (with_cookies && cookie_names_.contains(element.string_key())))) {
            set_redacted(*element.mutable_value());
        } else if (element.value().has_array_value()) {
            // Cookie names apply to the top level only; a nested field that happens to share a
            // cookie's name is judged by the secret words alone.
            scrub_array(*element.mutable_value()->mutable_array_value(), false);
        }
    }
}

void Scrubber::scrub_server(ProtoArray& array) const {
    // Entries that hold a query string, a URL or the Cookie header keep their keys and lose only
    // their secret parts.
    enum class Kind { SECRET, COOKIES, QUERY, URL };
    // Keys are compared exactly, in this case. PHP_AUTH_PW needs its entry because its words
    // "PHP", "AUTH" and "PW" are not on the secret list.
    static constexpr std::array<std::pair<std::string_view, Kind>, 10> kEntries{{
        {"PHP_AUTH_PW", Kind::SECRET},
        {"PHP_AUTH_DIGEST", Kind::SECRET},
        {"HTTP_AUTHORIZATION", Kind::SECRET},
        {"HTTP_PROXY_AUTHORIZATION", Kind::SECRET},
        {"HTTP_COOKIE", Kind::COOKIES},
        {"QUERY_STRING", Kind::QUERY},
        {"REDIRECT_QUERY_STRING", Kind::QUERY},
        {"REQUEST_URI", Kind::URL},
        {"HTTP_REFERER", Kind::URL},
        {"argv", Kind::QUERY},
    }};
    for (pallix::rpc::php::v1::NorvArrayElement& element : *array.mutable_elements()) {
        if (!element.has_string_key())
            continue;
        const std::string& key = element.string_key();
        pallix::rpc::php::v1::ZVal& value = *element.mutable_value();
        const auto entry = std::find_if(kEntries.begin(), kEntries.end(), [&](const auto& e) { return e.first == key; });
        // Variables without an entry are judged by name, which catches request headers such as
        // HTTP_X_API_KEY through the pair "API", "KEY". Arrays under harmless names are searched
        // in depth.
        if (entry == kEntries.end()) {
            if (is_secret(key))
                set_redacted(value);
            else if (value.has_array_value())
                scrub_array(*value.mutable_array_value(), false);
            continue;
        }
        const auto scrub = [&](pallix::rpc::php::v1::ZVal& text) {
            // Values that are not strings have no text to take apart and stay unchanged.
            if (!text.has_string_value())
                return;
            switch (entry->second) {
            case Kind::SECRET: set_redacted(text); break;
            case Kind::COOKIES: text.set_string_value(cookie_header(text.string_value())); break;
            case Kind::QUERY: text.set_string_value(query(text.string_value())); break;
            case Kind::URL: text.set_string_value(url(text.string_value())); break;
            }
        };
        // SECRET is handled before the type matters, because scrub() passes over values that are
        // not strings.
        if (entry->second == Kind::SECRET)
            set_redacted(value);
        else if (value.has_array_value())  // argv: the query string split at '+'
            for (pallix::rpc::php::v1::NorvArrayElement& arg : *value.mutable_array_value()->mutable_elements())
                scrub(*arg.mutable_value());
        else
            scrub(value);
    }
}

}  // namespace NorvPHP::redact
