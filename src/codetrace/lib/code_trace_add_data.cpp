/*
 * Resolves the addresses held in trace records into texts and fixed-layout records read from one
 * received byte block. Every lookup first goes through offset(), which turns the address into a
 * bounded position, and answers nullopt when the bytes do not fit. Names, scopes and files inside
 * a class or function come back as unresolved references, so the caller needs a further lookup for
 * each.
 */
#include "codetrace/lib/code_trace_add_data.h"

#include <cstring>

#include "codetrace/lib/code_trace_buffer.h"

namespace CT {

using MemBuf::le::load;

std::optional<size_t> AddDataView::offset(uint64_t ref, size_t n) const {
    if (ref < base_ || data_ == nullptr)
        return std::nullopt;
    uint64_t at = ref - base_;
    // Testing at first keeps size_ - at from wrapping. With 100 bytes of data and a reference 80
    // above the base, n = 20 fits and n = 32 does not.
    if (at > size_ || n > size_ - at)
        return std::nullopt;
    return static_cast<size_t>(at);
}

std::optional<std::string_view> AddDataView::text(uint64_t ref) const {
    std::optional<size_t> at = offset(ref, 1);
    if (!at)
        return std::nullopt;
    const void* nul = std::memchr(data_ + *at, 0, size_ - *at);
    if (nul == nullptr)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(data_ + *at),
                            static_cast<const uint8_t*>(nul) - (data_ + *at));
}

std::optional<AddDataView::Class> AddDataView::class_entry(uint64_t ref) const {
    std::optional<size_t> at = offset(ref, ClassEntry::SIZE);
    if (!at)
        return std::nullopt;
    const uint8_t* p = data_ + *at;
    return Class{p[ClassEntry::TYPE], load<uint64_t>(p + ClassEntry::NAME), load<uint32_t>(p + ClassEntry::FLAGS),
                 load<uint64_t>(p + ClassEntry::FILE), load<uint32_t>(p + ClassEntry::LINE)};
}

std::optional<AddDataView::Func> AddDataView::function(uint64_t ref) const {
    std::optional<size_t> at = offset(ref, Function::SIZE);
    if (!at)
        return std::nullopt;
    const uint8_t* p = data_ + *at;
    Func f{p[Function::TYPE], load<uint64_t>(p + Function::NAME), load<uint64_t>(p + Function::SCOPE),
           load<uint32_t>(p + Function::FLAGS), 0, 0};
    // The type byte lies within the 32 bytes already checked; only a user function must have 48,
    // so a shorter record may end the data.
    if (f.type == Function::USER_FUNCTION) {
        if (!offset(ref, Function::USER_SIZE))
            return std::nullopt;
        f.file = load<uint64_t>(p + Function::FILE);
        f.line = load<uint32_t>(p + Function::LINE);
    }
    return f;
}

}  // namespace CT
