#pragma once
// The SQL text as the capture reads it, free of the engine: the statement type of a text, the
// placeholders of one dialect, the split of a text of several statements at its semicolons, and
// the DSN with its secrets removed. Bytes only: nothing here knows of character sets, and only
// the ASCII bytes named below are special.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Pryx::Sql {

// The statement types that the report carries (their numbers are the wire's).
enum class StatementType : uint8_t {
    SELECT = 0,
    INSERT = 1,
    UPDATE = 2,
    REPLACE = 3,
    DELETE = 4,
    CREATE = 5,
    ALTER = 6,
    DROP = 7,
    BEGIN = 8,  // BEGIN or START
    COMMIT = 9,
    ROLLBACK = 10,
    GRANT = 11,
    CALL = 12,
    OTHER = 13,
};

// By the keyword that the text starts with, after white space, case ignored; a word that merely
// starts with a keyword (SELECTED) counts as it. Anything else, a comment or a parenthesis
// included, is OTHER.
StatementType statement_type(std::string_view sql);

// One placeholder of a scanned text.
struct Placeholder {
    std::string_view name;  // a named placeholder, colon included; empty for the other kinds
    int32_t index = 0;      // running number of ? and :name placeholders; N - 1 for $N
    size_t pos = 0;         // byte offset in the text
    size_t len = 0;         // bytes of the placeholder
};

// The quoting and placeholder rules of one SQL dialect, as flag bits.
class Scanner {
public:
    enum Flag : uint32_t {
        BACKSLASH = 0x01,      // a backslash outside quotes escapes the byte after it
        SINGLE_QUOTES = 0x02,  // text between single quotes is literal
        DOUBLE_QUOTES = 0x04,  // text between double quotes is literal
        QUESTION_MARK = 0x08,  // ? is a positional placeholder; ?? is not
        DOLLAR_NUMBER = 0x10,  // $N is a numbered placeholder (first parameter 1)
        COLON_NAME = 0x20,     // :name (digits, ASCII letters, underscore) is a named placeholder
    };
    // The dialects of the drivers.
    static constexpr uint32_t kMysqli = 0x0f;
    static constexpr uint32_t kOci8 = 0x27;
    static constexpr uint32_t kPdo = 0x2f;
    static constexpr uint32_t kPgsql = 0x17;
    static constexpr uint32_t kSqlite = 0x2f;
    static constexpr uint32_t kSqlsrv = 0x0f;

    explicit constexpr Scanner(uint32_t flags) : flags_(flags) {}

    // The placeholders in text order; the names point into sql, which must outlive them. The
    // byte right after a placeholder is never examined (":a?" is one placeholder).
    std::vector<Placeholder> scan_params(std::string_view sql) const;
    // The next statement of a text of several, from pos (advanced past it); empty when none is
    // left. Semicolons and white space between statements are skipped; a semicolon inside
    // quotes or after an escaping backslash does not split.
    std::string_view get_next_statement(std::string_view sql, size_t& pos) const;

    uint32_t flags() const { return flags_; }

private:
    bool has(Flag flag) const { return (flags_ & flag) != 0; }

    uint32_t flags_;
};

// The DSN with every password removed: key=value parameters whose key is "pwd" or ends in
// "password" ("sslpassword"), in any case, are dropped with their separator, in the
// "prefix:key=value;..." form, in the blank-separated key = value form (quoted values included)
// and in a URI's query; a URI's userinfo keeps its user and loses its password. Everything else
// stays as given.
std::string scrub_dsn(std::string_view dsn);

}  // namespace Pryx::Sql
