/*
 * Keeps the reference count of an engine value right across copies, moves and text conversion.
 */
#include "ZVal.h"

#include <utility>

ZVal::ZVal(const zval* value) {
    if (value == nullptr)
        ZVAL_UNDEF(&value_);
    else
        ZVAL_COPY(&value_, value);
}

ZVal::ZVal(ZVal&& other) noexcept {
    ZVAL_COPY_VALUE(&value_, &other.value_);
    ZVAL_UNDEF(&other.value_);
}

ZVal& ZVal::operator=(const ZVal& other) {
    if (this != &other)
        *this = ZVal(other);
    // The copy takes its reference before the move releases the old value, which may be what kept
    // the other alive.
    return *this;
}

ZVal& ZVal::operator=(ZVal&& other) noexcept {
    if (this != &other) {
        zval_ptr_dtor(&value_);
        ZVAL_COPY_VALUE(&value_, &other.value_);
        ZVAL_UNDEF(&other.value_);
    }
    return *this;
}

NorvString ZVal::asString() const {
    return NorvString::adopt(zval_get_string(const_cast<zval*>(&value_)));
}
