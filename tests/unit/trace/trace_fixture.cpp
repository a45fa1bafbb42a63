#include "trace_fixture.h"

#include "code_trace_add_data.h"

namespace trace_test {

CT::RecordOptions fixed_options() {
    CT::RecordOptions o;
    o.clock = [] { return YTime::Timestamp{5, 7}; };
    o.memory_usage = [] { return uint64_t{0x1122}; };
    return o;
}

Bytes& Bytes::u8(uint8_t x) {
    v.push_back(x);
    return *this;
}
Bytes& Bytes::u32(uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return *this;
}
Bytes& Bytes::u64(uint64_t x) {
    for (int i = 0; i < 8; ++i)
        v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return *this;
}
Bytes& Bytes::text(std::string_view s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
}
Bytes& Bytes::header(CT::CheckpointType type, uint32_t bits, uint32_t length) {
    return u32(static_cast<uint32_t>(type) | bits | (length << 8));
}

std::vector<uint8_t> written(const MemBuf::Buffer& b) { return {b.base(), b.base() + b.used()}; }

uint64_t AddData::add_text(std::string_view s) {
    uint64_t ref = base + data.size();
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
    return ref;
}

namespace {
void put64(std::vector<uint8_t>& d, size_t at, uint64_t x) {
    for (int i = 0; i < 8; ++i)
        d[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
}  // namespace

uint64_t AddData::add_class(std::string_view name) {
    size_t at = data.size();
    data.resize(at + CT::ClassEntry::SIZE);
    data[at + CT::ClassEntry::TYPE] = 2;
    put64(data, at + CT::ClassEntry::NAME, add_text(name));
    return base + at;
}

uint64_t AddData::add_function(std::string_view name, uint64_t scope, bool user, uint64_t file, uint32_t line) {
    size_t at = data.size();
    data.resize(at + (user ? CT::Function::USER_SIZE : CT::Function::SIZE));
    data[at + CT::Function::TYPE] = user ? 2 : 1;
    put64(data, at + CT::Function::SCOPE, scope);
    if (user) {
        put64(data, at + CT::Function::FILE, file);
        data[at + CT::Function::LINE] = static_cast<uint8_t>(line);
    }
    put64(data, at + CT::Function::NAME, add_text(name));
    return base + at;
}

}  // namespace trace_test
