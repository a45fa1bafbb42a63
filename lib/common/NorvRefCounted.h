#pragma once
// Base of the wrappers of reference-counted engine values: owns one reference to a T and
// releases it on destruction. Copying adds a reference, moving hands it over.
#include <utility>

#include <php.h>

template <typename T>
struct NorvRefTraits;

template <>
struct NorvRefTraits<zend_string> {
    static void addRef(zend_string* s) { zend_string_addref(s); }
    static void release(zend_string* s) { zend_string_release(s); }
};

template <>
struct NorvRefTraits<zend_array> {
    static void addRef(zend_array* a) { GC_TRY_ADDREF(a); }
    static void release(zend_array* a) { zend_array_release(a); }
};

template <typename T>
class NorvRefCounted {
public:
    NorvRefCounted() = default;
    // Shares the value: adds a reference.
    explicit NorvRefCounted(T* value) : value_(value) {
        if (value_ != nullptr)
            NorvRefTraits<T>::addRef(value_);
    }
    NorvRefCounted(const NorvRefCounted& other) : NorvRefCounted(other.value_) {}
    NorvRefCounted(NorvRefCounted&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    NorvRefCounted& operator=(const NorvRefCounted& other) {
        if (this != &other)
            *this = NorvRefCounted(other);
        return *this;
    }
    NorvRefCounted& operator=(NorvRefCounted&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    ~NorvRefCounted() { reset(); }

    T* get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    void reset() {
        if (value_ != nullptr)
            NorvRefTraits<T>::release(std::exchange(value_, nullptr));
    }

protected:
    struct Adopt {};
    // Takes over a reference the caller owns.
    NorvRefCounted(T* value, Adopt) : value_(value) {}

private:
    T* value_ = nullptr;
};
