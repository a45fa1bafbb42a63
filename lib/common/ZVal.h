#pragma once
// Owns one engine value: copying adds a reference, moving hands the value over and leaves the
// source undefined, destruction releases it.
#include <php.h>

#include "NorvString.h"

class ZVal {
public:
    ZVal() { ZVAL_UNDEF(&value_); }
    // Shares the value (adds a reference when it is reference-counted).
    explicit ZVal(const zval* value);
    ZVal(const ZVal& other) : ZVal(&other.value_) {}
    ZVal(ZVal&& other) noexcept;
    ZVal& operator=(const ZVal& other);
    ZVal& operator=(ZVal&& other) noexcept;
    ~ZVal() { zval_ptr_dtor(&value_); }

    zval* get() { return &value_; }
    const zval* get() const { return &value_; }
    bool undefined() const { return Z_TYPE(value_) == IS_UNDEF; }

    // The value converted to text by the engine's own rules (which may raise the engine's
    // warnings or errors, as a cast in PHP code does).
    NorvString asString() const;

private:
    zval value_;
};
