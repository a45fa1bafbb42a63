#include "sql/lib/pryx_sql_scanner.h"

#include <array>
#include <cctype>

#include "YUtils.h"

namespace Pryx::Sql {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_byte(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// keyword in upper case.
bool starts_with_ci(std::string_view text, std::string_view keyword) {
    if (text.size() < keyword.size())
        return false;
    for (size_t i = 0; i < keyword.size(); ++i)
        if (upper(text[i]) != keyword[i])
            return false;
    return true;
}

// b in upper case.
bool equals_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_with_ci(a, b); }

}  // namespace

StatementType statement_type(std::string_view sql) {
    static constexpr std::array<std::pair<std::string_view, StatementType>, 14> kKeywords{{
        {"BEGIN", StatementType::BEGIN},
        {"START", StatementType::BEGIN},
        {"COMMIT", StatementType::COMMIT},
        {"ROLLBACK", StatementType::ROLLBACK},
        {"CREATE", StatementType::CREATE},
        {"ALTER", StatementType::ALTER},
        {"DROP", StatementType::DROP},
        {"INSERT", StatementType::INSERT},
        {"REPLACE", StatementType::REPLACE},
        {"UPDATE", StatementType::UPDATE},
        {"DELETE", StatementType::DELETE},
        {"SELECT", StatementType::SELECT},
        {"GRANT", StatementType::GRANT},
        {"CALL", StatementType::CALL},
    }};
    size_t start = 0;
    while (start < sql.size() && is_space(sql[start]))
        ++start;
    const std::string_view text = sql.substr(start);
    for (const auto& [keyword, type] : kKeywords)
        if (starts_with_ci(text, keyword))
            return type;
    return StatementType::OTHER;
}

std::vector<Placeholder> Scanner::scan_params(std::string_view sql) const {
    std::vector<Placeholder> found;
    const size_t n = sql.size();
    int32_t k = 0;
    size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        if (c == '\\' && has(BACKSLASH)) {
            if (i + 1 == n)
                break;
            i += 2;
        } else if ((c == '\'' && has(SINGLE_QUOTES)) || (c == '"' && has(DOUBLE_QUOTES))) {
            const size_t close = sql.find(c, i + 1);
            if (close == std::string_view::npos)
                break;  // the rest of the text is quoted
            i = close + 1;
        } else if (c == '?' && has(QUESTION_MARK)) {
            if (i + 1 < n && sql[i + 1] == '?') {
                i += 2;
                continue;
            }
            found.push_back({{}, k++, i, 1});
            i += 2;
        } else if (c == '$' && has(DOLLAR_NUMBER)) {
            if (i + 1 == n)
                break;
            if (!is_digit(sql[i + 1])) {
                i += 2;
                continue;
            }
            size_t e = i + 1;
            while (e < n && is_digit(sql[e]))
                ++e;
            const int64_t number = YUtils::to_long(sql.substr(i + 1, e - i - 1));
            found.push_back({{}, static_cast<int32_t>(number - 1), i, e - i});
            i = e + 1;
        } else if (c == ':' && has(COLON_NAME)) {
            if (i + 1 == n)
                break;
            if (!is_name_byte(sql[i + 1])) {
                i += 2;  // "::" as in a type cast is never a placeholder
                continue;
            }
            size_t e = i + 1;
            while (e < n && is_name_byte(sql[e]))
                ++e;
            found.push_back({sql.substr(i, e - i), k++, i, e - i});
            i = e + 1;
        } else {
            ++i;
        }
    }
    return found;
}

std::string_view Scanner::get_next_statement(std::string_view sql, size_t& pos) const {
    const size_t n = sql.size();
    if (pos >= n)
        return {};
    while (pos < n && (sql[pos] == ';' || is_space(sql[pos])))
        ++pos;
    if (pos == n)
        return {};
    const size_t start = pos;
    size_t i = start;
    while (i < n) {
        const char c = sql[i];
        if (c == ';') {
            pos = i + 1;
            return sql.substr(start, i - start);
        }
        if (c == '\\' && has(BACKSLASH)) {
            i += 2;
        } else if ((c == '\'' && has(SINGLE_QUOTES)) || (c == '"' && has(DOUBLE_QUOTES))) {
            const size_t close = sql.find(c, i + 1);
            i = close == std::string_view::npos ? n : close + 1;
        } else {
            ++i;
        }
    }
    pos = n;
    return sql.substr(start);
}

namespace {

// "password" and every key that ends in it ("sslpassword"), and "pwd", in any case.
bool is_password_key(std::string_view key) {
    constexpr std::string_view kPassword = "PASSWORD";
    return (key.size() >= kPassword.size() && equals_ci(key.substr(key.size() - kPassword.size()), kPassword)) ||
           equals_ci(key, "PWD");
}

// A URI's userinfo password: "scheme://user:secret@host" keeps "scheme://user@host".
std::string scrub_userinfo(std::string_view dsn) {
    std::string out;
    size_t from = 0;
    for (size_t scheme = dsn.find("://"); scheme != std::string_view::npos; scheme = dsn.find("://", from)) {
        const size_t authority = scheme + 3;
        size_t end = dsn.find_first_of("/?#", authority);
        if (end == std::string_view::npos)
            end = dsn.size();
        const std::string_view part = dsn.substr(authority, end - authority);
        const size_t at = part.rfind('@');
        const size_t colon = at == std::string_view::npos ? at : part.substr(0, at).find(':');
        out.append(dsn.substr(from, authority - from));
        if (colon != std::string_view::npos) {
            out.append(part.substr(0, colon));
            out.append(part.substr(at));
        } else {
            out.append(part);
        }
        from = end;
    }
    out.append(dsn.substr(from));
    return out;
}

}  // namespace

std::string scrub_dsn(std::string_view dsn) {
    const std::string text = scrub_userinfo(dsn);
    const std::string_view in = text;
    const size_t n = in.size();
    const size_t colon = in.find(':');
    // pgsql hands its DSN to the client library, whose parameters are blank-separated and may be
    // quoted; the other drivers separate them with semicolons only.
    const bool blanks = colon != std::string_view::npos && equals_ci(in.substr(0, colon), "PGSQL");
    const size_t uri = in.find("://");
    const size_t query = uri == std::string_view::npos ? uri : in.find('?', uri);
    const auto in_query = [&](size_t i) { return query != std::string_view::npos && i > query; };
    const auto separates = [&](size_t i) {
        const char c = in[i];
        if (in_query(i))
            return c == '&' || c == ';';
        return c == ';' || (blanks && is_space(c)) || i == query;
    };
    std::string out;
    size_t copied = 0;
    bool cut_the_end = false;
    size_t i = colon == std::string_view::npos ? 0 : colon + 1;
    while (i < n) {
        if (separates(i)) {
            ++i;
            continue;
        }
        const size_t start = i;
        size_t key_end = i;
        while (key_end < n && in[key_end] != '=' && !separates(key_end))
            ++key_end;
        // The client library allows blanks around '='.
        size_t equals = key_end;
        while (blanks && !in_query(equals) && equals < n && is_space(in[equals]))
            ++equals;
        if (equals == n || in[equals] != '=') {
            i = key_end;  // not a parameter: on to the next separator
            continue;
        }
        size_t end = equals + 1;
        if (blanks && !in_query(end)) {
            while (end < n && is_space(in[end]))
                ++end;
            if (end < n && in[end] == '\'') {
                for (++end; end < n && in[end] != '\''; ++end)
                    if (in[end] == '\\')
                        ++end;
                end = std::min(end + 1, n);
            }
        }
        while (end < n && !separates(end))
            ++end;
        std::string_view key = in.substr(start, key_end - start);
        while (!key.empty() && is_space(key.back()))
            key.remove_suffix(1);
        if (is_password_key(key)) {
            size_t from = start;
            size_t to = end;
            if (to < n && in[to] != '?')
                ++to;  // the separator after it
            else if (from > copied && from > 0 && from - 1 != colon && separates(from - 1) && in[from - 1] != '?')
                --from;  // the last parameter takes the separator before it
            out.append(in.substr(copied, from - copied));
            copied = to;
            cut_the_end = to >= n;
        }
        i = end;
    }
    out.append(in.substr(std::min(copied, n)));
    // Parameters cut from the end leave no separator behind them.
    const size_t keep = colon == std::string_view::npos ? 0 : colon + 1;
    while (cut_the_end && out.size() > keep && (is_space(out.back()) || out.back() == ';' || out.back() == '&' ||
                                                 out.back() == '?'))
        out.pop_back();
    return out;
}

}  // namespace Pryx::Sql
