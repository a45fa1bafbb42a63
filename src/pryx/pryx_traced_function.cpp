/*
 * Ties a plugin's callables to a traced user function and gives them an array that lasts for one
 * call. Binding goes through setFunction, which pairs addTrace on the new wrapper with removeTrace
 * on the one it replaces. pushStorage opens a level that callables receive by reference, so what
 * the enter callable stores is there for the leave callable. reportStorage reads the innermost
 * level, so it has to run before the popStorage that releases it. Callables run in the sandbox,
 * and the bool returned for them decides whether they stay registered.
 */
#include "pryx/pryx_traced_function.h"

#include "YLogger.h"
#include "YTime.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_request.h"
#include "engine/norvphp_sandbox.h"
#include "hooks/norvphp_value_conversion.h"
#include "pallix/rpc/pryx/v1/pryx.pb.h"
#include "pallix/rpc/pryx/v1/pryx.rpc.h"
#include "pryx/pryx_call_context.h"
#include "pryx/pryx_function.h"
#include "pryx/pryx_plugin.h"
#include "queue/lib/norvphp_rpc_send.h"

namespace {

namespace pryx_v1 = pallix::rpc::pryx::v1;

constexpr NorvPHP::rpc::SendTexts kStorageTexts{"Failed to send PRYX_STORAGE: no norv-rpc queue",
                                                "Failed to send PRYX_STORAGE: {}"};

}  // namespace

PryxTracedFunction::~PryxTracedFunction() {
    // The cast gives null when no function was ever bound, so removeTrace only answers an earlier
    // addTrace.
    if (auto* user = dynamic_cast<PryxUserFunction*>(function_.get()))
        user->removeTrace();
    for (zval& level : storage_)
        zval_ptr_dtor(&level);
}

// The checks come before the first change, so a rejected function leaves the present binding and
// its trace untouched.
void PryxTracedFunction::setFunction(const std::shared_ptr<PryxFunction>& function) {
    if (!function || function->internal()) {
        YLOG(YLogger::WARNING, "Setting traced function {} to NULL", name_);
        return;
    }
    auto* user = dynamic_cast<PryxUserFunction*>(function.get());
    if (user == nullptr) {
        YLOG(YLogger::WARNING, "Failed to cast {}", name_);
        return;
    }
    // Done before function_ is overwritten, since that may release the last reference to the
    // previous wrapper.
    if (auto* previous = dynamic_cast<PryxUserFunction*>(function_.get()))
        previous->removeTrace();
    function_ = function;
    user->addTrace();
}

void PryxTracedFunction::pushStorage() {
    zval level;
    array_init(&level);
    // The new reference takes over the array, so each level owns one reference and a single
    // zval_ptr_dtor frees both.
    ZVAL_NEW_REF(&level, &level);
    storage_.push_back(level);
}

void PryxTracedFunction::popStorage() {
    if (storage_.empty()) {
        YLOG(YLogger::WARNING, "Attempting to pop an empty storage stack");
        return;
    }
    zval_ptr_dtor(&storage_.back());
    storage_.pop_back();
}

void PryxTracedFunction::reportStorage() const {
    NorvPHP::Globals* globals = NORVPHP_G(globals);
    NorvPHP::Request* request = globals ? globals->request() : nullptr;
    const PryxRequest* pryx = request ? request->feature<PryxRequest>() : nullptr;
    if (pryx == nullptr)
        return;
    zval* level = storage();
    if (level == nullptr) {
        YLOG(YLogger::WARNING, "Attempting to report NULL $storage");
        return;
    }
    zval* array = level;
    // Only the local pointer moves to the referenced value. A callable can assign anything through
    // the reference, hence the type check that follows.
    ZVAL_DEREF(array);
    if (Z_TYPE_P(array) != IS_ARRAY) {
        YLOG(YLogger::WARNING, "Failed to store $storage content. $storage shall be an array");
        return;
    }
    if (zend_hash_num_elements(Z_ARRVAL_P(array)) == 0) {
        YLOG(YLogger::TRACE, "Ignored empty $storage variable");
        return;
    }
    pryx_v1::NotifyRequest message;
    const YTime::Timestamp now = YTime::now();
    message.mutable_timestamp()->set_seconds(now.sec);
    message.mutable_timestamp()->set_nanos(now.nsec);
    pryx_v1::Storage& out = *message.mutable_storage();
    out.set_namespace_(plugin_.name_space());
    zend_string* key;
    zval* item;
    ZEND_HASH_FOREACH_STR_KEY_VAL(Z_ARRVAL_P(array), key, item) {
        if (key == nullptr) {
            YLOG(YLogger::WARNING, "Failed to store $storage item. Storage key shall be a string");
            continue;
        }
        ZVAL_DEREF(item);
        if (Z_TYPE_P(item) != IS_ARRAY) {
            YLOG(YLogger::WARNING, "Cannot store an item with key '{}'. Item shall be an array", ZSTR_VAL(key));
            continue;
        }
        // With $storage = ['Hits' => [1, 2]], one entry is added with key "Hits" and rows "1" and
        // "2". An empty inner array still sends its key, without rows.
        pryx_v1::StorageData& data = *out.add_data();
        data.set_key(ZSTR_VAL(key), ZSTR_LEN(key));
        zval* row;
        ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(item), row) {
            std::string text;
            // jsonSerialize() of the plugin's objects runs in the sandbox, the hooks quiet.
            if (NorvPHP::encode_json(row, text))
                data.add_rows(std::move(text));
            else
                data.add_rows("null");
        }
        ZEND_HASH_FOREACH_END();
    }
    ZEND_HASH_FOREACH_END();
    NorvPHP::rpc::send<pryx_v1::AsyncPryxServiceStub<NorvPHP::rpc::Queue>>(
        kStorageTexts, [&](auto& stub) { return stub.Notify(pryx->request_id(), message); });
}

PryxPhpCallback::PryxPhpCallback(PryxTracedFunction& traced, zval* callable) : traced_(traced) {
    ZVAL_COPY(&callable_, callable);
}

PryxPhpCallback::~PryxPhpCallback() { zval_ptr_dtor(&callable_); }

bool PryxPhpCallback::operator()(std::shared_ptr<PryxFunction> function) {
    PryxPlugin& plugin = traced_.plugin();
    zval* storage = traced_.storage();
    // Returning true skips this call but keeps the callback registered for later ones.
    if (!plugin.isEnabled() || storage == nullptr)
        return true;
    if (Z_TYPE(callable_) == IS_UNDEF || Z_TYPE(callable_) == IS_NULL) {
        YLOG(YLogger::WARNING, "PHP function {} call-back without a callable", function->full_name());
        return false;
    }
    PryxCallContext* context = function->callContext();
    if (context == nullptr) {
        YLOG(YLogger::WARNING, "PHP function {} executed without context", function->full_name());
        return true;
    }
    zval extension;
    ZVAL_COPY(&extension, plugin.object());
    // The table takes over the reference counted by ZVAL_COPY, so extension is not released here;
    // a value left by an earlier callback is replaced.
    zend_hash_str_update(Z_ARRVAL_P(context->context()), "extension", sizeof("extension") - 1, &extension);
    YLOG(YLogger::FINEST, "Executing PHP call-back for {}", function->identifier());
    zval params[2];
    ZVAL_COPY(&params[0], context->context());
    ZVAL_COPY(&params[1], storage);
    zval result;
    // Stays undefined if the call produces nothing, which makes the release below harmless.
    ZVAL_UNDEF(&result);
    // The callable runs with a pending exception of the call set aside; one that it throws is
    // dropped (logged): the function body must never start, nor its caller resume, with it.
    NorvPHP::Sandbox sandbox;
    sandbox.run([&] {
        call_user_function(nullptr, nullptr, &callable_, &result, 2, params);
        // The engine's own unwinding for exit is carried as an exception too; it is not one that
        // the callable threw, so it is not logged.
        if (EG(exception) != nullptr && !zend_is_unwind_exit(EG(exception)) && !zend_is_graceful_exit(EG(exception)))
            YLOG(YLogger::WARNING, "PHP call-back for {} threw {}; the exception is dropped", function->full_name(),
                 ZSTR_VAL(EG(exception)->ce->name));
    });
    zval_ptr_dtor(&result);
    zval_ptr_dtor(&params[0]);
    zval_ptr_dtor(&params[1]);
    return true;
}
