/*
 * Implements the records' lifetime tracking, row counting and conversion to protobuf. When a
 * mirrored object dies, the engine calls back into the record, which forgets the pointer and lets
 * the subclass drop what it held; a mirrored resource is instead looked up whenever it is asked
 * for. A statement joins the innermost open transaction when it is constructed, and later row
 * counts go to both of them. Statements reach their connection and transaction through weak
 * pointers, so each use locks first and skips an owner that has gone.
 */
#include "sql/pryx_sql_records.h"

#include <utility>

#include "pallix/rpc/php/v1/php.pb.h"
#include "pallix/rpc/pryx/v1/pryx.pb.h"
#include "sql/pryx_sql_handler.h"

extern "C" {
#include <zend_weakrefs.h>
}

namespace Pryx::Sql {

namespace pryx_v1 = pallix::rpc::pryx::v1;

namespace {

void set_duration(google::protobuf::Duration& out, Duration duration) {
    out.set_seconds(duration.sec);
    out.set_nanos(duration.nsec);
}

// The transaction total after adding rows to it; an unknown total counts as 0.
int64_t plus(int64_t total, int64_t rows) { return (total < 0 ? 0 : total) + rows; }

}  // namespace

// Resource.

Resource::~Resource() { unwatch(); }

// Any earlier value is released first, so a record mirrors at most one. For a value that is
// neither object nor resource, the early return leaves the handle at -1 and the record unmirrored.
void Resource::set_php_resource(int64_t handle, const zval& value) {
    release_php_resource();
    if (Z_TYPE(value) == IS_OBJECT) {
        object_ = Z_OBJ(value);
        zend_hash_init(&watch_, 1, nullptr, object_gone, 0);
        watching_ = true;
        zval entry;
        // The map entry carries this record's address and the map itself is a member, so the
        // record must stay at one address while watching and unwatch before it dies.
        ZVAL_PTR(&entry, this);
        zend_weakrefs_hash_add(&watch_, object_, &entry);
    } else if (Z_TYPE(value) == IS_RESOURCE) {
        resource_ = Z_RES(value);
    } else {
        return;
    }
    handle_ = handle;
    mirrored_ = true;
}

void Resource::object_gone(zval* entry) {
    auto* self = static_cast<Resource*>(Z_PTR_P(entry));
    // A null object_ means that unwatch is deleting the entry itself, so the subclass is not told
    // of a departure.
    if (self->object_ == nullptr)
        return;
    // Cleared before the callback, so php_handle() already answers -1 while it runs. watching_
    // stays true because the table still has to be destroyed later.
    self->object_ = nullptr;
    // May run user destructors (of bound values), which may capture queries and clean the
    // collection up: nothing of this record is touched after it.
    self->php_value_gone();
}

void Resource::unwatch() {
    if (!watching_)
        return;
    // The pointer is nulled first because the deletion runs object_gone. The entry must be removed
    // through the weakrefs call, or the engine would keep a registration for a destroyed table. If
    // the object has already died, only the table is left to destroy.
    if (zend_object* object = std::exchange(object_, nullptr))
        zend_weakrefs_hash_del(&watch_, object);
    zend_hash_destroy(&watch_);
    watching_ = false;
}

zend_resource* Resource::php_resource() const {
    // Resource numbers are never reused within a request: the number finds this very resource
    // for as long as it is alive.
    if (resource_ == nullptr || zend_hash_index_find_ptr(&EG(regular_list), static_cast<zend_ulong>(handle_)) != resource_)
        return nullptr;
    return resource_;
}

int64_t Resource::php_handle() const { return (object_ != nullptr || php_resource() != nullptr) ? handle_ : -1; }

// A record that never mirrored a value, or that released it itself, also has handle -1; mirrored_
// tells those apart from one whose value has died.
bool Resource::can_php_resource_released() const { return mirrored_ && php_handle() < 0; }

void Resource::release_php_resource() {
    unwatch();
    object_ = nullptr;
    resource_ = nullptr;
    handle_ = -1;
    mirrored_ = false;
}

// Connection.

Connection::Connection(Handler& handler, int32_t id) : handler(handler), driver_type(handler.driver_type()), id(id) {}

void Connection::to_protobuf(pryx_v1::SqlConnection& out) const {
    out.set_connection_id(id);
    // The cast relies on DriverType having the same numbers as the protobuf enum.
    out.set_driver_type(static_cast<pryx_v1::SqlDriverType>(driver_type));
    if (dsn)
        out.set_dsn(dsn.c_str(), dsn.size());
}

// Transaction.

Transaction::Transaction(const std::shared_ptr<Connection>& connection, int32_t id, std::optional<int32_t> parent_id)
    : connection(connection), id(id), parent_id(parent_id) {}

void Transaction::to_protobuf(pryx_v1::SqlTransaction& out) const {
    out.set_transaction_id(id);
    out.set_affected_rows(affected_rows);
    if (parent_id)
        out.set_parent_transaction_id(*parent_id);
    set_duration(*out.mutable_duration(), duration);
}

// BoundParam.

BoundParam::BoundParam() { ZVAL_UNDEF(&value); }

// Also correct when no value was ever set: the constructor leaves the zval UNDEF, which the
// engine's release ignores.
BoundParam::~BoundParam() { zval_ptr_dtor(&value); }

void BoundParam::set_name(zend_string* text) { name = NorvString(text); }

void BoundParam::set_param_no(int64_t no) {
    // bind_param prefers a name over a position as the key, so a leftover name would file this
    // parameter in the wrong place.
    name.reset();
    param_no = no;
}

void BoundParam::set_param(const zval& from) {
    zval_ptr_dtor(&value);
    ZVAL_COPY(&value, &from);
}

void BoundParam::destructor(zval* element) { delete static_cast<BoundParam*>(Z_PTR_P(element)); }

// Statement.

Statement::Statement(const std::shared_ptr<Connection>& connection, StatementType type)
    : connection(connection), type(type) {
    // The connection may be null, as in a clone whose connection has gone; the statement then
    // belongs to no transaction.
    if (connection && !connection->open_transactions.empty())
        transaction = connection->open_transactions.back();
}

Statement::~Statement() { clear_bound_params(); }

void Statement::set_sql_query(std::string_view text) {
    if (text.empty())
        sql.reset();
    else
        sql = NorvString(text);
}

// Stores the text without touching the status; the report carries it only when the status is
// FAILURE.
void Statement::set_error_message(zend_string* text) { error = NorvString(text); }

void Statement::bind_param(BoundParam* param) {
    if (params == nullptr) {
        ALLOC_HASHTABLE(params);
        zend_hash_init(params, 13, nullptr, BoundParam::destructor, 0);
    }
    // An update alone would keep the old slot. Deleting first moves the parameter to the end: with
    // 0 and 1 bound, binding 0 again gives the order 1, 0.
    if (param->param_no >= 0)
        zend_hash_index_del(params, static_cast<zend_ulong>(param->param_no));
    if (param->name)
        zend_hash_update_ptr(params, param->name.get(), param);
    else
        zend_hash_index_update_ptr(params, static_cast<zend_ulong>(param->param_no), param);
}

// Harmless when repeated, since the pointer is null after the first call, and a later bind_param
// starts a new table.
void Statement::clear_bound_params() {
    if (params == nullptr)
        return;
    // A bound object's destructor may run here: the table is gone from the record first.
    HashTable* table = std::exchange(params, nullptr);
    zend_hash_destroy(table);
    FREE_HASHTABLE(table);
}

void Statement::set_affected_rows(int64_t rows) {
    if (rows < 0)
        return;
    affected_rows = rows;
    // The statement's count is replaced, but the transaction's total grows by rows: an unknown
    // total given 3 and then 2 from another statement becomes 5. Call reset_affected_rows before
    // counting the same statement anew.
    if (auto owner = transaction.lock())
        owner->affected_rows = plus(owner->affected_rows, rows);
}

void Statement::add_affected_rows(int64_t rows) {
    // The statement and the transaction are clamped separately. From unknown, a batch of 4 gives
    // 4, and a following -6 gives 0 rather than -2. A batch of 0 turns unknown into a known 0.
    const auto apply = [rows](int64_t& count) {
        const int64_t sum = plus(count, rows);
        count = sum < 0 ? 0 : sum;
    };
    apply(affected_rows);
    if (auto owner = transaction.lock())
        apply(owner->affected_rows);
}

void Statement::reset_affected_rows() {
    if (affected_rows < 0)
        return;
    if (auto owner = transaction.lock()) {
        const int64_t total = owner->affected_rows < 0 ? 0 : owner->affected_rows;
        // Takes off only this statement's share, never going below 0: a total of 10 less 4 leaves
        // 6, while a total of 3 less 4 leaves 0.
        owner->affected_rows = affected_rows > total ? 0 : total - affected_rows;
    }
    affected_rows = -1;
}

std::shared_ptr<Statement> Statement::clone() {
    // Going through the constructor gives the copy the transaction that is innermost now, not the
    // one from when the statement was prepared. The name, bound values, row count and mirrored PHP
    // value are not carried over.
    auto copy = std::make_shared<Statement>(connection.lock(), type);
    copy->sql = sql;
    copy->display_sql = display_sql;
    copy->flags = flags;
    copy->status = status;
    copy->error = error;
    copy->backtrace = backtrace;
    // Moving the time out means that the next execution doesn't count it again.
    copy->duration = std::exchange(duration, Duration{});
    return copy;
}

void Statement::add_duration(Duration more) { duration = add(duration, more); }

void Statement::succeeded() {
    status = Status::SUCCESS;
    // A statement that failed earlier and now succeeds must not keep its old message.
    error.reset();
}

void Statement::failed(zend_string* text) {
    status = Status::FAILURE;
    error = NorvString(text);
}

void Statement::to_protobuf(pryx_v1::SqlQuery& out) const {
    if (auto owner = connection.lock())
        out.set_connection_id(owner->id);
    out.set_statement_type(static_cast<pryx_v1::SqlStatementType>(type));
    out.set_flags(flags);
    if (auto owner = transaction.lock())
        out.set_transaction_id(owner->id);
    // The display text, when set, is reported in place of the SQL.
    const NorvString& text = display_sql ? display_sql : sql;
    out.set_sql(text.c_str(), text.size());
    set_duration(*out.mutable_duration(), duration);
    // An unknown count leaves the field unset, which keeps it distinct from a known 0.
    if (affected_rows >= 0)
        out.set_affected_rows(affected_rows);
    out.set_status(static_cast<pryx_v1::SqlStatus>(status));
    if (status == Status::FAILURE)
        out.mutable_error()->set_message(error.c_str(), error.size());
    // Copied, because clones share the same constant trace.
    if (backtrace)
        *out.mutable_backtrace() = *backtrace;
}

}  // namespace Pryx::Sql
