#pragma once
// A reference to an engine array.
#include <string_view>

#include <php.h>

#include "NorvRefCounted.h"

class NorvArray : public NorvRefCounted<zend_array> {
public:
    NorvArray() = default;
    // Shares an engine array (adds a reference unless it is immutable); null gives an empty wrapper.
    explicit NorvArray(zend_array* value) : NorvRefCounted(value) {}

    // The element under a string key, looked up as PHP does ("12" finds index 12); null when
    // absent or when the wrapper holds no array.
    zval* at(std::string_view key) const;
};
