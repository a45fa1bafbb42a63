/*
 * Copies the texts, classes and functions that records name into one growing block and answers
 * each request with an address inside it. The public calls try the small cache first and then the
 * copy functions, which look in the table, claim zeroed room, remember its offset and fill it in.
 * Positions are kept as offsets into the block, and base_ turns an offset into a reference.
 * start() has to come before the first request, because limit_ is 0 until then and no room can be
 * claimed.
 */
#include "codetrace/lib/code_trace_dump.h"

#include <algorithm>
#include <cstring>

#include "codetrace/lib/code_trace_add_data.h"

namespace CT::Dump {

namespace {

constexpr size_t kFirstBlock = 16384;

}  // namespace

void AddData::start(bool source_lines, size_t limit) {
    clear();
    source_lines_ = source_lines;
    limit_ = limit;
}

// The cache points into the table's entries, so both are emptied together. With base_ back at 0,
// the next successful claim records the address of the new block.
void AddData::clear() {
    copies_.free_storage();
    base_ = 0;
    dropped_ = 0;
    table_.clear();
    hits_ = {};
}

const size_t* AddData::find(const void* object) {
    if (const size_t* offset = hit(object))
        return offset;
    Hit& hit = hits_[hit_index(object)];
    auto found = table_.find(object);
    if (found == table_.end())
        return nullptr;
    // Only an object with a copy takes over the slot; a miss leaves the slot's present owner in
    // place.
    hit = {object, &found->second};
    return hit.entry;
}

void AddData::remember(const void* object, size_t offset) {
    hits_[hit_index(object)] = {object, &table_.insert_or_assign(object, offset).first->second};
}

std::optional<size_t> AddData::claim(size_t n) {
    const size_t used = copies_.used();
    // Comparing with limit_ - n instead of adding used + n keeps a huge n from wrapping around.
    if (n > limit_ || used > limit_ - n)
        return std::nullopt;
    if (!copies_.has_storage() || n > copies_.capacity() - used) {
        // Doubling keeps resizes rare: with a capacity of 16384, 16000 bytes used and 600 wanted,
        // the block grows to 32768, or to limit_ if that is lower.
        const size_t grown = std::min(limit_, std::max({kFirstBlock, copies_.capacity() * 2, used + n}));
        if (!copies_.resize(grown))
            return std::nullopt;
        if (base_ == 0)
            base_ = reinterpret_cast<uintptr_t>(copies_.base());
    }
    uint8_t* at = copies_.claim(n);
    if (at == nullptr)
        return std::nullopt;
    std::memset(at, 0, n);  // no stale memory leaves the process
    return used;
}

uint64_t AddData::reference(std::optional<size_t> copy) {
    if (!copy) {
        // Counts references, not objects: a text that does not fit is not remembered, so each
        // later mention tries again and counts again if it fails.
        ++dropped_;
        return 0;
    }
    return base_ + *copy;
}

void AddData::refer(size_t field, std::optional<size_t> copy) {
    MemBuf::le::store<uint64_t>(copies_.base() + field, reference(copy));
}

std::optional<size_t> AddData::copy_text(const char* text) {
    if (const size_t* offset = find(text))
        return *offset;
    const size_t length = std::strlen(text) + 1;
    const std::optional<size_t> at = claim(length);
    if (!at)
        return std::nullopt;
    std::memcpy(copies_.base() + *at, text, length);
    remember(text, *at);
    return at;
}

// A record is remembered before what it names is copied: a name that does not fit leaves its
// field at 0 and the record still stands for the object.
std::optional<size_t> AddData::copy_class(const void* class_entry) {
    if (const size_t* offset = find(class_entry))
        return *offset;
    const ClassInfo c = source_.class_info(class_entry);
    const std::optional<size_t> at = claim(ClassEntry::SIZE);
    if (!at)
        return std::nullopt;
    remember(class_entry, *at);
    copies_.base()[*at + ClassEntry::TYPE] = c.type;
    MemBuf::le::store<uint32_t>(copies_.base() + *at + ClassEntry::FLAGS, c.flags);
    // Copying the name may grow the block, so fields are addressed by offset from a base read
    // afterwards, not through a pointer kept from before.
    if (c.name != nullptr)
        refer(*at + ClassEntry::NAME, copy_text(c.name));
    if (keeps_file(c.type, c.file)) {
        MemBuf::le::store<uint32_t>(copies_.base() + *at + ClassEntry::LINE, c.line);
        refer(*at + ClassEntry::FILE, copy_text(c.file));
    }
    return at;
}

std::optional<size_t> AddData::copy_function(const void* function) {
    if (const size_t* offset = find(function))
        return *offset;
    const FunctionInfo f = source_.function_info(function);
    const std::optional<size_t> at = claim(Function::size_of(f.type));
    if (!at)
        return std::nullopt;
    remember(function, *at);
    copies_.base()[*at + Function::TYPE] = f.type;
    MemBuf::le::store<uint32_t>(copies_.base() + *at + Function::FLAGS, f.flags);
    if (f.name != nullptr)
        refer(*at + Function::NAME, copy_text(f.name));
    // A method met first can bring in up to six copies: itself, its name, its class, the class's
    // name and file, and its own file.
    if (f.scope != nullptr)
        refer(*at + Function::SCOPE, copy_class(f.scope));
    if (keeps_file(f.type, f.file)) {
        MemBuf::le::store<uint32_t>(copies_.base() + *at + Function::LINE, f.line);
        refer(*at + Function::FILE, copy_text(f.file));
    }
    return at;
}

// Most references name an object met shortly before: its hit answers at once.
uint64_t AddData::text(const char* text) {
    if (const size_t* offset = hit(text)) [[likely]]
        return base_ + *offset;
    return reference(copy_text(text));
}

uint64_t AddData::class_entry(const void* class_entry) {
    if (const size_t* offset = hit(class_entry)) [[likely]]
        return base_ + *offset;
    return reference(copy_class(class_entry));
}

uint64_t AddData::function(const void* function) {
    if (const size_t* offset = hit(function)) [[likely]]
        return base_ + *offset;
    return reference(copy_function(function));
}

}  // namespace CT::Dump
