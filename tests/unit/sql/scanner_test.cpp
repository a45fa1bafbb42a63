// The SQL texts as the capture reads them: statement types, the placeholders of each dialect
// and the split of a text of several statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/lib/pryx_sql_scanner.h"

namespace Pryx::Sql {
namespace {

// The type follows from how the text begins, with no check for a word boundary: CALLBACK() counts
// as CALL and SELECTED as SELECT. Leading blanks and tabs are skipped, but a comment, an opening
// parenthesis or WITH in front gives OTHER, even when a SELECT follows.
TEST(StatementType, ByTheLeadingKeywordCaseIgnored) {
    const struct {
        const char* sql;
        StatementType type;
    } cases[] = {
        {"select 1", StatementType::SELECT},          {"  SeLeCt 1", StatementType::SELECT},
        {"\tCOMMIT", StatementType::COMMIT},          {"START TRANSACTION", StatementType::BEGIN},
        {"begin", StatementType::BEGIN},              {"CALLBACK()", StatementType::CALL},
        {"insert into t", StatementType::INSERT},     {"REPLACE INTO t", StatementType::REPLACE},
        {"update t", StatementType::UPDATE},          {"DELETE FROM t", StatementType::DELETE},
        {"create table", StatementType::CREATE},      {"ALTER TABLE", StatementType::ALTER},
        {"drop table", StatementType::DROP},          {"ROLLBACK", StatementType::ROLLBACK},
        {"GRANT ALL", StatementType::GRANT},          {"SELECTED", StatementType::SELECT},
        {"", StatementType::OTHER},                   {"   ", StatementType::OTHER},
        {"(SELECT 1)", StatementType::OTHER},         {"WITH x AS (SELECT 1) SELECT 2", StatementType::OTHER},
        {"-- c\nSELECT 1", StatementType::OTHER},     {"EXPLAIN SELECT 1", StatementType::OTHER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statement_type(c.sql), c.type) << c.sql;
}

// Holds its own copy of the name, and the defaulted comparison lets a whole vector of expected
// placeholders be checked at once, order included.
struct Found {
    std::string name;
    int32_t index;
    size_t pos;
    size_t len;
    bool operator==(const Found&) const = default;
};

std::vector<Found> scan(uint32_t flags, std::string_view sql) {
    std::vector<Found> found;
    for (const Placeholder& p : Scanner(flags).scan_params(sql))
        found.push_back({std::string(p.name), p.index, p.pos, p.len});
    return found;
}

TEST(Scanner, PdoPlaceholdersOutsideQuotes) {
    const struct {
        const char* sql;
        std::vector<Found> found;
    } cases[] = {
        {"SELECT ?, ?", {{"", 0, 7, 1}, {"", 1, 10, 1}}},
        {"SELECT '?', \"?\", ?", {{"", 0, 17, 1}}},
        {"SELECT a ?? b", {}},
        {"WHERE a = :name, b = ?", {{":name", 0, 10, 5}, {"", 1, 21, 1}}},
        {"SELECT a::text, :b", {{":b", 0, 16, 2}}},
        {"SELECT :a?", {{":a", 0, 7, 2}}},                // the byte after a name is not examined
        {"SELECT ?'?'", {{"", 0, 7, 1}, {"", 1, 9, 1}}},  // nor the byte after a question mark
        {"SELECT \\'?", {{"", 0, 9, 1}}},                 // an escaped quote opens nothing
        {"SELECT 'a\\' ?", {{"", 0, 12, 1}}},             // a backslash inside quotes escapes nothing
        {"SELECT 'open ?", {}},                           // an unterminated quote hides the rest
        {"x = ?", {{"", 0, 4, 1}}},                       // last byte
        {"x = :id_2", {{":id_2", 0, 4, 5}}},              // name to the end
        {"x = $1", {}},                                   // not this dialect
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan(Scanner::kPdo, c.sql), c.found) << c.sql;
}

// Here the index comes from the number and not from the order of appearance: $12 gives 11 although
// it stands first, and $0 is still reported, with -1. A dollar sign without a digit after it is no
// placeholder.
TEST(Scanner, PgsqlNumberedPlaceholders) {
    const struct {
        const char* sql;
        std::vector<Found> found;
    } cases[] = {
        {"SELECT $1", {{"", 0, 7, 2}}},
        {"SELECT $12, $2", {{"", 11, 7, 3}, {"", 1, 12, 2}}},
        {"SELECT $a, $", {}},
        {"SELECT $0", {{"", -1, 7, 2}}},
        {"SELECT ?, :a, '$1'", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan(Scanner::kPgsql, c.sql), c.found) << c.sql;
}

// Relies on get_next_statement moving pos forward at each call and returning an empty part only at
// the end; an empty part returned earlier would cut the list short.
std::vector<std::string> split(std::string_view sql) {
    const Scanner scanner(Scanner::kPgsql);
    std::vector<std::string> parts;
    size_t pos = 0;
    for (std::string_view part = scanner.get_next_statement(sql, pos); !part.empty();
         part = scanner.get_next_statement(sql, pos))
        parts.emplace_back(part);
    return parts;
}

TEST(Scanner, SplitsStatementsAtSemicolonsOutsideQuotes) {
    EXPECT_EQ(split("SELECT 1; SELECT 2"), (std::vector<std::string>{"SELECT 1", "SELECT 2"}));
    // Empty statements and the blanks before a statement are dropped, while the blank ahead of the
    // closing semicolon stays in the result.
    EXPECT_EQ(split(" ;; \n SELECT 1 ;"), (std::vector<std::string>{"SELECT 1 "}));
    // A backslash keeps the semicolon after it from splitting, and both characters remain in the
    // statement.
    EXPECT_EQ(split("SELECT ';'; SELECT \\; 2"), (std::vector<std::string>{"SELECT ';'", "SELECT \\; 2"}));
    EXPECT_EQ(split("SELECT 'open; x"), (std::vector<std::string>{"SELECT 'open; x"}));
    EXPECT_TRUE(split(" ; ;  ").empty());
    EXPECT_TRUE(split("").empty());
}

}  // namespace
}  // namespace Pryx::Sql
