/*
 * Turns engine values into trace records and reads class and function details back from recorded
 * addresses. put_zval() writes scalars itself and sends arrays, objects and resources here; arrays
 * call put_zval() again for their elements, with the same helper, so nesting shares one budget.
 */
#include "codetrace/code_trace_engine.h"

namespace CT {

namespace {

bool put_array(Checkpoint::Base& cp, zend_array* array, Checkpoint::ArrayHelper& helper,
               const RecordOptions& options) {
    // An array being walked further up (it holds itself) is written without its elements.
    const bool walked = GC_IS_RECURSIVE(array);
    Checkpoint::ArrayWriter writer(cp, helper, zend_hash_num_elements(array), !walked, options);
    if (!writer.elements())
        return cp.valid();
    // Immutable arrays are shared and may lie in read-only memory, so their flags must not be
    // touched; they cannot contain themselves either.
    const bool protect = !(GC_FLAGS(array) & GC_IMMUTABLE);
    if (protect)
        GC_PROTECT_RECURSION(array);
    zend_ulong index;
    zend_string* key;
    zval* element;
    ZEND_HASH_FOREACH_KEY_VAL(array, index, key, element) {
        if (!writer.admit())
            break;
        // Once the record has run out of room nothing more is written, but the elements still pass
        // through admit() until it refuses one.
        if (!cp.valid())
            continue;
        if (key != nullptr)
            Checkpoint::put_string(cp, ZSTR_VAL(key), ZSTR_LEN(key), options);
        else
            Checkpoint::put_long(cp, static_cast<int64_t>(index));
        put_zval(cp, element, helper, options);
    }
    ZEND_HASH_FOREACH_END();
    if (protect)
        GC_UNPROTECT_RECURSION(array);
    return cp.valid();
}

}  // namespace

bool put_compound_zval(Checkpoint::Base& cp, const zval* value, Checkpoint::ArrayHelper& helper,
                       const RecordOptions& options) {
    switch (Z_TYPE_P(value)) {
    case IS_ARRAY:
        return put_array(cp, Z_ARRVAL_P(value), helper, options);
    case IS_OBJECT:
        return Checkpoint::put_object(cp, Z_OBJCE_P(value), Z_OBJ_HANDLE_P(value));
    case IS_RESOURCE:
        return Checkpoint::put_resource(cp, zend_rsrc_list_get_rsrc_type(Z_RES_P(value)), Z_RES_P(value));
    // put_zval() handles the remaining types without coming back here, so the two functions cannot
    // call each other endlessly.
    default:
        return put_zval(cp, value, helper, options);
    }
}

Dump::ClassInfo EngineObjects::class_info(const void* class_entry) const {
    const auto* ce = static_cast<const zend_class_entry*>(class_entry);
    Dump::ClassInfo info;
    info.type = static_cast<uint8_t>(ce->type);
    info.name = ce->name != nullptr ? ZSTR_VAL(ce->name) : nullptr;
    info.flags = ce->ce_flags;
    // The info member is a union whose user part is valid for user classes alone.
    if (ce->type == ZEND_USER_CLASS && ce->info.user.filename != nullptr) {
        info.file = ZSTR_VAL(ce->info.user.filename);
        info.line = ce->info.user.line_start;
    }
    return info;
}

Dump::FunctionInfo EngineObjects::function_info(const void* function) const {
    const auto* f = static_cast<const zend_function*>(function);
    Dump::FunctionInfo info;
    info.type = f->type;
    info.name = f->common.function_name != nullptr ? ZSTR_VAL(f->common.function_name) : nullptr;
    info.scope = f->common.scope;
    info.flags = f->common.fn_flags;
    // Internal functions have no op_array, so file and line stay at their defaults for them.
    if (f->type == ZEND_USER_FUNCTION && f->op_array.filename != nullptr) {
        info.file = ZSTR_VAL(f->op_array.filename);
        info.line = f->op_array.line_start;
    }
    return info;
}

// False asks for the memory in use by the script, not for what the allocator has reserved from the
// system.
uint64_t engine_memory_usage() { return zend_memory_usage(false); }

}  // namespace CT
