#pragma once
// Builds the additional data of a trace at upload: copies of every text, class and function that
// the trace's records refer to by address, each copied once, and rewrites those references in
// place to the copies' addresses. Two passes over the trace: the first counts the exact size,
// the second writes into a buffer of that size. Record references (a return's call, a write
// end's start) are left as they are.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "codetrace/lib/code_trace_buffer.h"

namespace CT::Dump {

struct ClassInfo {
    uint8_t type = 0;  // 1 internal, 2 user
    const char* name = nullptr;
    uint32_t flags = 0;
    const char* file = nullptr;
    uint32_t line = 0;
};

struct FunctionInfo {
    uint8_t type = 0;  // 1 internal, 2 user
    const char* name = nullptr;
    const void* scope = nullptr;  // the class, or null
    uint32_t flags = 0;
    const char* file = nullptr;
    uint32_t line = 0;
};

// Reads the engine's classes and functions at the addresses that the records hold.
class ObjectSource {
public:
    virtual ~ObjectSource() = default;
    virtual ClassInfo class_info(const void* class_entry) const = 0;
    virtual FunctionInfo function_info(const void* function) const = 0;
};

// The copies made so far, by the address of the original; shared by both passes.
class Binary {
public:
    Binary(const ObjectSource& source, bool source_lines) : source_(source), source_lines_(source_lines) {}

    // First pass: the bytes that the object and what it refers to add, 0 once counted.
    size_t calc_text(const char* text);
    size_t calc_class(const void* class_entry);
    size_t calc_function(const void* function);

    // Second pass: copies the object (once) and writes the copy's address into the 8-byte field
    // (when given). A null object writes nothing and succeeds. False when the copy does not fit.
    bool store_text(MemBuf::Buffer& add, const char* text, uint8_t* field, uint64_t base);
    bool store_class(MemBuf::Buffer& add, const void* class_entry, uint8_t* field, uint64_t base);
    bool store_function(MemBuf::Buffer& add, const void* function, uint8_t* field, uint64_t base);

private:
    // The copy's address when stored; 0 while only counted.
    std::optional<uint64_t> stored(const void* object, uint8_t* field);
    // Notes the copy of an object at an offset of the additional data, and refers the field to it.
    bool remember(MemBuf::Buffer& add, size_t offset, const void* object, uint8_t* field, uint64_t base);
    bool keeps_file(uint8_t type, const char* file) const { return type == 2 && file != nullptr && source_lines_; }
    // The table's entry of an object (0 while only counted); null when it has none.
    uint64_t* find(const void* object);
    // Enters an object not seen yet; false when the table already holds it.
    bool first_sight(const void* object);

    // Most records name the file and the function of a record shortly before: a small cache of
    // entries found, in front of the table (the table's entries never move).
    struct Hit {
        const void* object = nullptr;
        uint64_t* entry = nullptr;
    };
    static constexpr size_t kHits = 64;
    static size_t hit_index(const void* object) { return (reinterpret_cast<uintptr_t>(object) >> 3) % kHits; }

    const ObjectSource& source_;
    bool source_lines_;
    std::unordered_map<const void*, uint64_t> table_;
    std::array<Hit, kHits> hits_{};
};

// The first pass over the written part of a trace: the additional data's size; none when a
// record cannot be read back. The walk ends at a type above 17.
std::optional<size_t> calc_add_data_size(const uint8_t* trace, size_t size, Binary& binary);

enum class StoreResult { OK, STORE_FAILED, INVALID_HEADER };
// The second pass: writes the copies into `add` and rewrites the trace's references to base plus
// each copy's offset (the buffer's own start when base is 0).
StoreResult store_add_data(uint8_t* trace, size_t size, Binary& binary, MemBuf::Buffer& add, uint64_t base);

}  // namespace CT::Dump
