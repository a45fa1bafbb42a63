#pragma once
// The additional data of a trace: copies of every text, class and function that the trace's
// records refer to, each copied once, as the writer first meets it (AddData is the records'
// RefSink). A record's reference then holds the copy's address at once, and the upload sends the
// copies as they are: no pass over the trace at the request's end. Record references (a
// return's call, a write end's start) hold the record's own address.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "codetrace/lib/code_trace_buffer.h"
#include "codetrace/lib/code_trace_checkpoint.h"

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

// Reads the engine's classes and functions at the addresses that the records name.
class ObjectSource {
public:
    virtual ~ObjectSource() = default;
    virtual ClassInfo class_info(const void* class_entry) const = 0;
    virtual FunctionInfo function_info(const void* function) const = 0;
};

// The copies of one trace. A copy's reference is base() plus its offset; base() is the address
// of the copies' first block, kept as the number it was when the block grows.
class AddData final : public Checkpoint::RefSink {
public:
    explicit AddData(const ObjectSource& source) : source_(source) {}

    // Starts again without copies; the copies grow up to limit bytes. Files of user code are
    // copied only with source_lines.
    void start(bool source_lines, size_t limit);
    // Frees the copies.
    void clear();

    // The reference of the object's copy, made at first sight; 0 when the copy does not fit.
    uint64_t text(const char* text) override;
    uint64_t class_entry(const void* class_entry) override;
    uint64_t function(const void* function) override;

    const uint8_t* data() const { return copies_.base(); }
    size_t size() const { return copies_.used(); }
    // 0 while nothing is copied.
    uint64_t base() const { return size() != 0 ? base_ : 0; }
    // References left at 0 because their copy did not fit.
    uint64_t dropped() const { return dropped_; }

private:
    // The offset of the object's copy, made when not made yet; none when it does not fit.
    std::optional<size_t> copy_text(const char* text);
    std::optional<size_t> copy_class(const void* class_entry);
    std::optional<size_t> copy_function(const void* function);
    // Zeroed room for n bytes at the end of the copies; its offset, none when it does not fit.
    std::optional<size_t> claim(size_t n);
    // Writes the reference of a copy (0 when it did not fit) into the field at offset.
    void refer(size_t field, std::optional<size_t> copy);
    uint64_t reference(std::optional<size_t> copy);
    bool keeps_file(uint8_t type, const char* file) const { return type == 2 && file != nullptr && source_lines_; }
    // The offset of an object's copy; null when it has none.
    const size_t* find(const void* object);
    // The offset of an object's copy when the small cache holds it; null otherwise.
    const size_t* hit(const void* object) const {
        const Hit& entry = hits_[hit_index(object)];
        return entry.object == object ? entry.entry : nullptr;
    }
    void remember(const void* object, size_t offset);

    // Most records name the file and the function of a record shortly before: a small cache of
    // entries found, in front of the table (the table's entries never move).
    struct Hit {
        const void* object = nullptr;
        size_t* entry = nullptr;
    };
    static constexpr size_t kHits = 64;
    static size_t hit_index(const void* object) { return (reinterpret_cast<uintptr_t>(object) >> 3) % kHits; }

    const ObjectSource& source_;
    bool source_lines_ = true;
    size_t limit_ = 0;
    MemBuf::Buffer copies_;
    uint64_t base_ = 0;
    uint64_t dropped_ = 0;
    std::unordered_map<const void*, size_t> table_;
    std::array<Hit, kHits> hits_{};
};

}  // namespace CT::Dump
