#include "codetrace/lib/code_trace_dump.h"

#include <cstring>

#include "codetrace/lib/code_trace_add_data.h"
#include "codetrace/lib/code_trace_reader.h"

namespace CT::Dump {

namespace {

const void* as_pointer(uint64_t value) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(value)); }
const char* as_text(uint64_t value) { return static_cast<const char*>(as_pointer(value)); }

// A new record's bytes: reserved whole and zeroed, so that no stale memory leaves the process.
uint8_t* reserve(MemBuf::Buffer& add, size_t n) {
    uint8_t* at = add.claim(n);
    if (at != nullptr)
        std::memset(at, 0, n);
    return at;
}

uint64_t address_of(MemBuf::Buffer& add, size_t offset, uint64_t base) {
    return (base != 0 ? base : reinterpret_cast<uintptr_t>(add.base())) + offset;
}

}  // namespace

uint64_t* Binary::find(const void* object) {
    Hit& hit = hits_[hit_index(object)];
    if (hit.object == object)
        return hit.entry;
    auto found = table_.find(object);
    if (found == table_.end())
        return nullptr;
    hit = {object, &found->second};
    return hit.entry;
}

bool Binary::first_sight(const void* object) {
    if (find(object) != nullptr)
        return false;
    hits_[hit_index(object)] = {object, &table_.try_emplace(object, 0).first->second};
    return true;
}

std::optional<uint64_t> Binary::stored(const void* object, uint8_t* field) {
    const uint64_t* entry = find(object);
    if (entry == nullptr || *entry == 0)
        return std::nullopt;
    if (field != nullptr)
        MemBuf::le::store<uint64_t>(field, *entry);
    return *entry;
}

bool Binary::remember(MemBuf::Buffer& add, size_t offset, const void* object, uint8_t* field, uint64_t base) {
    uint64_t address = address_of(add, offset, base);
    if (uint64_t* entry = find(object))
        *entry = address;
    else
        hits_[hit_index(object)] = {object, &table_.insert_or_assign(object, address).first->second};
    if (field != nullptr)
        MemBuf::le::store<uint64_t>(field, address);
    return true;
}

size_t Binary::calc_text(const char* text) {
    if (text == nullptr || !first_sight(text))
        return 0;
    return std::strlen(text) + 1;
}

size_t Binary::calc_class(const void* class_entry) {
    if (class_entry == nullptr || !first_sight(class_entry))
        return 0;
    ClassInfo c = source_.class_info(class_entry);
    return ClassEntry::SIZE + calc_text(c.name) + (keeps_file(c.type, c.file) ? calc_text(c.file) : 0);
}

size_t Binary::calc_function(const void* function) {
    if (function == nullptr || !first_sight(function))
        return 0;
    FunctionInfo f = source_.function_info(function);
    return Function::size_of(f.type) + calc_text(f.name) + calc_class(f.scope) +
           (keeps_file(f.type, f.file) ? calc_text(f.file) : 0);
}

bool Binary::store_text(MemBuf::Buffer& add, const char* text, uint8_t* field, uint64_t base) {
    if (text == nullptr || stored(text, field))
        return true;
    MemBuf::Transaction t(add);
    if (!add.write(text, std::strlen(text) + 1))
        return false;
    return remember(add, t.offset(), text, field, base);
}

bool Binary::store_class(MemBuf::Buffer& add, const void* class_entry, uint8_t* field, uint64_t base) {
    if (class_entry == nullptr || stored(class_entry, field))
        return true;
    MemBuf::Transaction t(add);
    ClassInfo c = source_.class_info(class_entry);
    uint8_t* record = reserve(add, ClassEntry::SIZE);
    if (record == nullptr)
        return false;
    record[ClassEntry::TYPE] = c.type;
    MemBuf::le::store<uint32_t>(record + ClassEntry::FLAGS, c.flags);
    bool file = keeps_file(c.type, c.file);
    if (file)
        MemBuf::le::store<uint32_t>(record + ClassEntry::LINE, c.line);
    if (!store_text(add, c.name, record + ClassEntry::NAME, base) ||
        (file && !store_text(add, c.file, record + ClassEntry::FILE, base))) {
        t.rollback();
        return false;
    }
    return remember(add, t.offset(), class_entry, field, base);
}

bool Binary::store_function(MemBuf::Buffer& add, const void* function, uint8_t* field, uint64_t base) {
    if (function == nullptr || stored(function, field))
        return true;
    MemBuf::Transaction t(add);
    FunctionInfo f = source_.function_info(function);
    uint8_t* record = reserve(add, Function::size_of(f.type));
    if (record == nullptr)
        return false;
    record[Function::TYPE] = f.type;
    MemBuf::le::store<uint32_t>(record + Function::FLAGS, f.flags);
    bool file = keeps_file(f.type, f.file);
    if (file)
        MemBuf::le::store<uint32_t>(record + Function::LINE, f.line);
    if (!store_text(add, f.name, record + Function::NAME, base) ||
        !store_class(add, f.scope, record + Function::SCOPE, base) ||
        (file && !store_text(add, f.file, record + Function::FILE, base))) {
        t.rollback();
        return false;
    }
    return remember(add, t.offset(), function, field, base);
}

namespace {

// Each reference of a record, to one of three handlers; the first that fails stops the others.
template <typename Text, typename Class, typename Func>
class References final : public Reader::RefVisitor {
public:
    References(Text text, Class klass, Func function) : text_(text), class_(klass), function_(function) {}

    void text(const Reader::Ref& ref) override { ok_ = ok_ && text_(ref); }
    void class_entry(const Reader::Ref& ref) override { ok_ = ok_ && class_(ref); }
    void function(const Reader::Ref& ref) override { ok_ = ok_ && function_(ref); }
    bool ok() const { return ok_; }

private:
    Text text_;
    Class class_;
    Func function_;
    bool ok_ = true;
};

}  // namespace

std::optional<size_t> calc_add_data_size(const uint8_t* trace, size_t size, Binary& binary) {
    MemBuf::View view(trace, size);
    Reader::Record r;
    size_t total = 0;
    References refs([&](const Reader::Ref& t) { return total += binary.calc_text(as_text(t.value)), true; },
                    [&](const Reader::Ref& c) { return total += binary.calc_class(as_pointer(c.value)), true; },
                    [&](const Reader::Ref& f) { return total += binary.calc_function(as_pointer(f.value)), true; });
    for (;;) {
        Reader::Result read = Reader::read_record_refs(view, r, refs);
        if (read == Reader::Result::END || read == Reader::Result::INVALID)
            return total;
        if (read == Reader::Result::MALFORMED)
            return std::nullopt;
    }
}

StoreResult store_add_data(uint8_t* trace, size_t size, Binary& binary, MemBuf::Buffer& add, uint64_t base) {
    MemBuf::View view(trace, size);
    Reader::Record r;
    References refs(
        [&](const Reader::Ref& t) { return binary.store_text(add, as_text(t.value), trace + t.pos, base); },
        [&](const Reader::Ref& c) { return binary.store_class(add, as_pointer(c.value), trace + c.pos, base); },
        [&](const Reader::Ref& f) { return binary.store_function(add, as_pointer(f.value), trace + f.pos, base); });
    for (;;) {
        Reader::Result read = Reader::read_record_refs(view, r, refs);
        if (read == Reader::Result::END)
            return StoreResult::OK;
        if (read != Reader::Result::OK)
            return StoreResult::INVALID_HEADER;
        if (!refs.ok())
            return StoreResult::STORE_FAILED;
    }
}

}  // namespace CT::Dump
