// The SQL capture's records inside a real engine: affected rows and their transaction totals,
// the order of bound parameters, executions cloned from a prepared statement, the report's
// fields, bound values as the display SQL shows them, and records that watch a PHP object
// without holding it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "pallix/rpc/pryx/v1/pryx.pb.h"
#include "sql/pryx_sql_handler.h"
#include "sql/pryx_sql_queries.h"
#include "sql/pryx_sql_records.h"

namespace Pryx::Sql {
namespace {

// The transaction is assigned to the field directly. Each statement made here shares it with the
// test, so every row count set on the statement shows up in the same total.
std::shared_ptr<Statement> statement_in(const std::shared_ptr<Transaction>& transaction) {
    auto statement = std::make_shared<Statement>(nullptr, StatementType::UPDATE);
    statement->transaction = transaction;
    return statement;
}

TEST(SqlRecords, AffectedRowsKeepTheTransactionTotalInStep) {
    // Declared first so that it is destroyed last: the records below go away before the request
    // does.
    pallix_embed::Request request;
    auto transaction = std::make_shared<Transaction>(nullptr, 1, std::nullopt);
    auto first = statement_in(transaction);
    first->set_affected_rows(-3);  // ignored
    EXPECT_EQ(first->affected_rows, -1);
    EXPECT_EQ(transaction->affected_rows, -1);
    // The unknown total of -1 counts as 0 here, so the result is 3 and not 2.
    first->set_affected_rows(3);
    EXPECT_EQ(transaction->affected_rows, 3);
    // 3 - 5 would be -2, so the statement stops at 0, and the transaction loses only the 3 rows
    // that this statement had contributed.
    first->add_affected_rows(-5);  // never below 0
    EXPECT_EQ(first->affected_rows, 0);
    EXPECT_EQ(transaction->affected_rows, 0);
    auto fetched = statement_in(transaction);
    // The first addition replaces the unknown -1 instead of adding to it: 1 and 1 give 2, not 1.
    fetched->add_affected_rows(1);
    fetched->add_affected_rows(1);
    EXPECT_EQ(fetched->affected_rows, 2);
    EXPECT_EQ(transaction->affected_rows, 2);
    // The statement goes back to unknown and its 2 rows leave the total. The total itself stays a
    // known 0 and does not return to -1.
    fetched->reset_affected_rows();
    EXPECT_EQ(fetched->affected_rows, -1);
    EXPECT_EQ(transaction->affected_rows, 0);

    auto fresh = std::make_shared<Transaction>(nullptr, 2, 1);
    auto none = statement_in(fresh);
    none->set_affected_rows(0);
    none->reset_affected_rows();  // a total of -1 becomes 0
    EXPECT_EQ(fresh->affected_rows, 0);
}

// Lists the bound parameters in the table's own order, which is the order the tests check.
// Positions are integer keys and come out as decimal text.
std::vector<std::string> keys(const Statement& statement) {
    std::vector<std::string> out;
    zend_string* name = nullptr;
    zend_ulong index = 0;
    // The macro sets name to null for an integer key, which is how a position is told from a name.
    ZEND_HASH_FOREACH_KEY(statement.params, index, name) {
        out.push_back(name ? std::string(ZSTR_VAL(name)) : std::to_string(index));
    }
    ZEND_HASH_FOREACH_END();
    return out;
}

// Builds a parameter keyed by name, or by position when name is null; position is ignored for a
// named one, hence the -1 in the calls. The object is handed to bind_param and the tests never
// delete it.
BoundParam* param(const char* name, int64_t position, zend_long value) {
    auto* p = new BoundParam();
    if (name != nullptr)
        p->name = NorvString(name);
    else
        p->set_param_no(position);
    zval v;
    ZVAL_LONG(&v, value);
    p->set_param(v);
    return p;
}

TEST(SqlRecords, ANameBoundAgainKeepsItsPlaceAPositionMovesLast) {
    pallix_embed::Request request;
    Statement statement(nullptr, StatementType::SELECT);
    statement.bind_param(param(":a", -1, 1));
    statement.bind_param(param(nullptr, 0, 2));
    statement.bind_param(param(":b", -1, 3));
    // The table holds :a, 0, :b at this point. Binding :a again changes its value in place, while
    // binding position 0 again takes it out and appends it, giving :a, :b, 0.
    statement.bind_param(param(":a", -1, 4));
    statement.bind_param(param(nullptr, 0, 5));
    EXPECT_EQ(keys(statement), (std::vector<std::string>{":a", ":b", "0"}));
    EXPECT_EQ(Z_LVAL(static_cast<BoundParam*>(zend_hash_str_find_ptr(statement.params, ":a", 2))->value), 4);
    // Clearing leaves a null table, not an empty one.
    statement.clear_bound_params();
    EXPECT_EQ(statement.params, nullptr);
}

TEST(SqlRecords, AnExecutionTakesThePreparedStatementsTime) {
    pallix_embed::Request request;
    Statement prepared(nullptr, StatementType::INSERT);
    prepared.set_sql_query("INSERT ?");
    prepared.duration = {0, 600000000};
    prepared.affected_rows = 4;
    prepared.bind_param(param(nullptr, 0, 1));
    // The duration moves to the clone, leaving zero behind, so the same time is not counted twice.
    // The SQL text is copied, while the row count and the parameters start afresh.
    std::shared_ptr<Statement> execution = prepared.clone();
    EXPECT_EQ(execution->sql.view(), "INSERT ?");
    EXPECT_EQ(execution->duration, (Duration{0, 600000000}));
    EXPECT_EQ(prepared.duration, (Duration{}));
    EXPECT_EQ(execution->affected_rows, -1);
    EXPECT_EQ(execution->params, nullptr);
    // 0.6 s + 0.6 s carries into the seconds: 1200000000 ns becomes 1 s and 200000000 ns.
    execution->add_duration({0, 600000000});
    EXPECT_EQ(execution->duration, (Duration{1, 200000000}));
}

TEST(SqlRecords, TheReportCarriesWideRowCountsAndErrorsOfFailuresOnly) {
    pallix_embed::Request request;
    pallix::rpc::pryx::v1::SqlQuery out;
    Statement huge(nullptr, StatementType::UPDATE);
    // Larger than any 32-bit count, so a narrower field on the way would show.
    huge.set_affected_rows(5000000000);
    huge.succeeded();
    // Set after the success was recorded: the outcome decides whether an error is reported, not
    // whether a text is there.
    huge.error = NorvString("left over");
    huge.to_protobuf(out);
    EXPECT_EQ(out.affected_rows(), 5000000000);
    EXPECT_FALSE(out.has_error());
    EXPECT_FALSE(out.has_connection_id());
    EXPECT_EQ(out.sql(), "");

    pallix::rpc::pryx::v1::SqlQuery failed_out;
    Statement failed(nullptr, StatementType::BEGIN);
    // With no error text given, the report still has an error, with an empty message, so the
    // failure is not lost.
    failed.failed(nullptr);
    failed.to_protobuf(failed_out);
    EXPECT_TRUE(failed_out.has_error());
    EXPECT_EQ(failed_out.error().message(), "");
    // A statement's unknown count is left out, unlike a transaction's below.
    EXPECT_FALSE(failed_out.has_affected_rows());

    pallix::rpc::pryx::v1::SqlTransaction transaction_out;
    Transaction(nullptr, 3, std::nullopt).to_protobuf(transaction_out);
    EXPECT_EQ(transaction_out.affected_rows(), -1);  // unknown, sent as such
    EXPECT_FALSE(transaction_out.has_parent_transaction_id());
}

// Renders one value under a declared type that need not match the value's own. The caller keeps
// its reference to value and frees it itself; the rendered string is released here after being
// copied.
std::string rendered(ValueType type, const zval& value, size_t limit = 1024) {
    BoundParam p;
    p.set_param(value);
    p.type = type;
    zend_string* text = render_bound_value(p, limit);
    std::string out(ZSTR_VAL(text), ZSTR_LEN(text));
    zend_string_release(text);
    return out;
}

TEST(SqlRecords, BoundValuesShowByTheirTypeAndNothingIsConverted) {
    pallix_embed::Request request;
    zval v;
    ZVAL_LONG(&v, 42);
    EXPECT_EQ(rendered(ValueType::INTEGER, v), "42");
    ZVAL_STRING(&v, "12");
    EXPECT_EQ(rendered(ValueType::INTEGER, v), "12");
    EXPECT_EQ(rendered(ValueType::BLOB, v), "<blob>");
    zval_ptr_dtor(&v);
    ZVAL_TRUE(&v);
    EXPECT_EQ(rendered(ValueType::BOOLEAN, v), "1");
    ZVAL_DOUBLE(&v, 2.5);
    EXPECT_EQ(rendered(ValueType::DOUBLE, v), "2.5");
    ZVAL_NULL(&v);
    EXPECT_EQ(rendered(ValueType::NULL_VALUE, v), "''");
    ZVAL_STRING(&v, "O'Brien");
    EXPECT_EQ(rendered(ValueType::STRING, v), "'O'Brien'");
    zval_ptr_dtor(&v);
    ZVAL_STR(&v, zend_string_init(std::string(2000, 'x').data(), 2000, 0));
    // The limit covers the text and the 9-character marker but not the quotes: 1015 + 9 = 1024,
    // and below 7 + 9 = 16.
    EXPECT_EQ(rendered(ValueType::STRING, v), "'" + std::string(1015, 'x') + "...cut...'");
    EXPECT_EQ(rendered(ValueType::STRING, v, 16), "'xxxxxxx...cut...'");
    zval_ptr_dtor(&v);
    array_init(&v);
    EXPECT_EQ(rendered(ValueType::STRING, v), "<array>");
    EXPECT_EQ(rendered(ValueType::INTEGER, v), "<array>");
    zval_ptr_dtor(&v);
    // A plain object has no string conversion, so trying one would throw, and converting an array
    // would warn. The two checks at the end catch either.
    object_init(&v);
    EXPECT_EQ(rendered(ValueType::STRING, v), "<object>");
    EXPECT_EQ(rendered(ValueType::DOUBLE, v), "<object>");
    zval_ptr_dtor(&v);
    EXPECT_EQ(EG(exception), nullptr);
    EXPECT_EQ(PG(last_error_message), nullptr);  // no warning either
}

TEST(SqlRecords, TheBoundValueLimitInKibSaturates) {
    EXPECT_EQ(Queries::bound_value_limit(0), 16u);
    EXPECT_EQ(Queries::bound_value_limit(-1), 1024u);
    EXPECT_EQ(Queries::bound_value_limit(4), 4096u);
    // INT64_MAX * 1024 does not fit, so the result is the largest multiple of 1024 that a size_t
    // holds.
    EXPECT_EQ(Queries::bound_value_limit(INT64_MAX), SIZE_MAX & ~size_t{1023});
}

TEST(SqlRecords, ARecordWatchesItsObjectWithoutHoldingIt) {
    pallix_embed::Request request;
    zval object;
    object_init(&object);
    const uint32_t handle = Z_OBJ_HANDLE(object);
    Statement prepared(nullptr, StatementType::SELECT);
    prepared.set_php_resource(handle, object);
    // Still 1 after the record took the object: a second reference would keep the object alive
    // past the script's last use.
    EXPECT_EQ(GC_REFCOUNT(Z_OBJ(object)), 1u);
    EXPECT_EQ(prepared.php_handle(), handle);
    EXPECT_FALSE(prepared.can_php_resource_released());
    prepared.bind_param(param(nullptr, 0, 1));
    zval_ptr_dtor(&object);  // the script lets go: the values bound go with it
    EXPECT_EQ(prepared.php_handle(), -1);
    EXPECT_TRUE(prepared.can_php_resource_released());
    EXPECT_EQ(prepared.params, nullptr);

    zval kept;
    object_init(&kept);
    {
        Statement gone_first(nullptr, StatementType::SELECT);
        gone_first.set_php_resource(Z_OBJ_HANDLE(kept), kept);
    }  // unwatched: freeing the object later finds no record
    // A record that never had an object is not releasable; only one whose object has gone is.
    Statement never(nullptr, StatementType::SELECT);
    EXPECT_FALSE(never.can_php_resource_released());
    zval_ptr_dtor(&kept);
}

}  // namespace
}  // namespace Pryx::Sql
