/*
 * Turns the daemon's update batches into store transactions, one for each configuration accepted.
 * A payload is parsed, its CONF ID checked to fit 32 bits and compared with the store's, and only
 * a store that is behind takes the values, converted to YVariant by the case set in the message.
 * Hints take a separate path: they move the last sequence seen, which decides whether updates are
 * asked for and from where.
 */
#include "config/lib/norvphp_rpc_update_handler.h"

#include <limits>

#include "YLogger.h"
#include "YVariant.h"
#include "config/lib/norvphp_config.h"
#include "pallix/rpc/config/v1/config.pb.h"

namespace NorvPHP::rpc {

namespace config = pallix::rpc::config::v1;

namespace {

YVariant to_variant(const config::Value& value) {
    switch (value.value_case()) {
    case config::Value::kBoolValue: return YVariant(value.bool_value());
    case config::Value::kIntValue: return YVariant(static_cast<int64_t>(value.int_value()));
    case config::Value::kUintValue: return YVariant(static_cast<uint64_t>(value.uint_value()));
    case config::Value::kDoubleValue: return YVariant(value.double_value());
    case config::Value::kStringValue:
        return YVariant(value.string_value().data(), value.string_value().size());
    case config::Value::kJsonValue:
        return YVariant::createJson(value.json_value().data(), value.json_value().size());
    case config::Value::VALUE_NOT_SET: break;
    }
    // A value with no case set becomes a default-constructed YVariant and is still stored under
    // its key.
    return {};
}

}  // namespace

UpdateHandler::Order UpdateHandler::compare(uint32_t current, uint32_t received) {
    // Unsigned subtraction wraps, so the order survives an overflow of the ID: current 5 against
    // received 0xFFFFFFFE gives d = 7, NEWER; current 0xFFFFFFFF against 3 gives 0xFFFFFFFC,
    // OLDER.
    const uint32_t d = current - received;
    if (d == 0 || d == 0x80000000u)
        return Order::UP_TO_DATE;
    return d < 0x80000000u ? Order::NEWER : Order::OLDER;
}

void UpdateHandler::reset_connection() {
    // From 0, the next hint with a nonzero sequence counts as newer, and a request made for it
    // starts at 0.
    last_hint_sequence_ = 0;
}

// Asks for the updates after the last hint seen when the daemon announces newer ones that can
// be fetched (flag bit 0).
bool UpdateHandler::update_hint(const pallix::wire::v1::UpdateHint& hint, Hint& out) {
    const uint64_t previous = last_hint_sequence_;
    // Replaced whether or not the hint leads to a request. With 4 held, a hint of 7 with bit 0 set
    // asks from 4; the same hint again finds 7 and asks for nothing.
    last_hint_sequence_ = hint.sequence();
    if (previous < hint.sequence() && (hint.flags() & 1) != 0) {
        out.sequence = previous;
        out.flags = hint.flags();
        return true;
    }
    return false;
}

void UpdateHandler::handle_update(const pallix::wire::v1::UpdateBatch& batch) {
    for (const pallix::wire::v1::Update& update : batch.updates()) {
        if (!update.has_payload())
            continue;
        config::Values values;
        if (!values.ParseFromString(update.payload())) {
            YLOG(YLogger::WARNING, "Failed to parse pallix::rpc::config::v1::Values message");
            continue;
        }
        // apply() narrows the ID to 32 bits, where a larger one would turn into an unrelated ID.
        if (values.conf_id() > std::numeric_limits<uint32_t>::max()) {
            YLOG(YLogger::WARNING, "Received CONF ID {} exceeds maximum supported value {}; skipping update",
                 values.conf_id(), std::numeric_limits<uint32_t>::max());
            continue;
        }
        apply(values);
    }
}

// Runs on the queue worker, which outlives the store: the Access keeps the module shutdown from
// destroying the store meanwhile, and finds none after it.
void UpdateHandler::apply(const config::Values& values) {
    Config::Access store;
    if (!store) {
        YLOG(YLogger::DEBUG, "No configuration store; CONF ID {} not applied", values.conf_id());
        return;
    }
    const uint32_t current = store->id();
    const auto received = static_cast<uint32_t>(values.conf_id());
    switch (compare(current, received)) {
    case Order::UP_TO_DATE:
        YLOG(YLogger::INFO, "Current CONF ID {} is up to date with the daemon", current);
        return;
    case Order::NEWER:
        YLOG(YLogger::INFO, "Current CONF ID {} is newer than the daemon CONF ID {}, skipping update",
             current, received);
        return;
    case Order::OLDER:
        YLOG(YLogger::INFO, "Current CONF ID {} is older than the daemon CONF ID {}, applying update",
             current, received);
        break;
    }
    // The ID and its values are set between transaction() and commit(); an entry without a
    // namespace or key is skipped and the rest still applied.
    store->transaction();
    store->set_id(received);
    for (const config::NamespaceValues& entry : values.namespaces()) {
        if (!entry.has_namespace_())
            continue;
        for (const config::Value& value : entry.values()) {
            if (!value.has_key())
                continue;
            store->set_value(entry.namespace_().name(), value.key().name(), to_variant(value));
        }
    }
    store->commit();
}

}  // namespace NorvPHP::rpc
