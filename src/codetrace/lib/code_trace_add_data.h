#pragma once
// The additional data of an uploaded trace: copies of the texts, classes and functions that the
// trace refers to by address, back to back with no alignment. A text is its bytes and a NUL; a
// class and a function are fixed records (the padding bytes inside them are not written). The
// trace's references to them hold the additional data's base address plus the copy's offset.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace CT {

// Class record, 40 bytes.
namespace ClassEntry {
inline constexpr size_t SIZE = 40;
inline constexpr size_t TYPE = 0, NAME = 8, FLAGS = 16, FILE = 24, LINE = 32;
}  // namespace ClassEntry

// Function record: 48 bytes for a user function, 32 for any other.
namespace Function {
inline constexpr uint8_t USER_FUNCTION = 2;
inline constexpr size_t SIZE = 32, USER_SIZE = 48;
inline constexpr size_t TYPE = 0, NAME = 8, SCOPE = 16, FLAGS = 24, FILE = 32, LINE = 40;
inline constexpr size_t size_of(uint8_t type) { return type == USER_FUNCTION ? USER_SIZE : SIZE; }
}  // namespace Function

// Resolves references against received additional data, checking every bound.
class AddDataView {
public:
    struct Class {
        uint8_t type = 0;
        uint64_t name = 0;
        uint32_t flags = 0;
        uint64_t file = 0;
        uint32_t line = 0;
    };
    struct Func {
        uint8_t type = 0;
        uint64_t name = 0;
        uint64_t scope = 0;
        uint32_t flags = 0;
        uint64_t file = 0;
        uint32_t line = 0;
    };

    AddDataView(const uint8_t* data, size_t size, uint64_t base) : data_(data), size_(size), base_(base) {}

    // The NUL-terminated text at a reference; none when it does not lie whole in the data.
    std::optional<std::string_view> text(uint64_t ref) const;
    std::optional<Class> class_entry(uint64_t ref) const;
    std::optional<Func> function(uint64_t ref) const;

private:
    // Offset of a reference to n bytes that lie in the data.
    std::optional<size_t> offset(uint64_t ref, size_t n) const;

    const uint8_t* data_;
    size_t size_;
    uint64_t base_;
};

}  // namespace CT
