/*
 * Builds the data the trace suites run on: little-endian byte sequences, hand-laid class and
 * function entries, and one sample request. AddData hands out references as a base plus an offset,
 * and SampleTrace puts those into records written through the real writer. The addresses write()
 * returns link later records to earlier ones, so calls must be written before their returns.
 * Suites compare against the exact record order and values, so changing either changes their
 * expectations.
 */
#include "trace_fixture.h"

#include "codetrace/lib/code_trace_add_data.h"

namespace trace_test {

using namespace CT::Checkpoint;
using CT::CheckpointType;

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
    // Shifting puts the lowest byte first whatever the host's order: 0x01020304 becomes 04 03 02
    // 01.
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
    // The type sits in the low byte and the length starts at bit 8, leaving it 24 bits. Type 1
    // with length 4 gives 0x401, stored as 01 04 00 00.
    return u32(static_cast<uint32_t>(type) | bits | (length << 8));
}

std::vector<uint8_t> written(const MemBuf::Buffer& b) { return {b.base(), b.base() + b.used()}; }

uint64_t AddData::add_text(std::string_view s) {
    // Taken before the append, so it points at the first character. A 14-character text added
    // first gets 0x7000000000, and with its NUL the next item starts at 0x700000000f.
    uint64_t ref = base + data.size();
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
    return ref;
}

namespace {
// Overwrites eight existing bytes, so the entry must have been sized beforehand.
void put64(std::vector<uint8_t>& d, size_t at, uint64_t x) {
    for (int i = 0; i < 8; ++i)
        d[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
}  // namespace

uint64_t AddData::add_class(std::string_view name) {
    // Kept as an offset because adding the name grows the vector and may move its storage. The
    // name's text therefore lies behind the entry, whose unset bytes stay zero from resize.
    size_t at = data.size();
    data.resize(at + CT::ClassEntry::SIZE);
    data[at + CT::ClassEntry::TYPE] = 2;
    put64(data, at + CT::ClassEntry::NAME, add_text(name));
    return base + at;
}

uint64_t AddData::add_function(std::string_view name, uint64_t scope, bool user, uint64_t file, uint32_t line) {
    size_t at = data.size();
    // User functions get the larger entry, since only they carry a file and line.
    data.resize(at + (user ? CT::Function::USER_SIZE : CT::Function::SIZE));
    data[at + CT::Function::TYPE] = user ? 2 : 1;
    put64(data, at + CT::Function::SCOPE, scope);
    if (user) {
        put64(data, at + CT::Function::FILE, file);
        // Stores the low byte alone, which is enough for line numbers up to 255.
        data[at + CT::Function::LINE] = static_cast<uint8_t>(line);
    }
    put64(data, at + CT::Function::NAME, add_text(name));
    return base + at;
}

SampleTrace::SampleTrace() {
    buffer.resize(4096);
    // Entries come before the records that refer to them, and the class before the method that has
    // it as scope.
    uint64_t file = add.add_text("/app/index.php");
    uint64_t greet = add.add_function("greet", 0, true, file, 3);
    uint64_t klass = add.add_class("Shop\\Cart");
    uint64_t method = add.add_function("total", klass, false);
    uint64_t event = add.add_text("slow request");
    options.trace_memory_usage = false;

    write(CheckpointType::STARTUP, PART_TIME, [&](Base& cp) {
        for (const char* t : {"/index.php?a=1", "/index.php", "localhost", "GET"})
            cp.put_u64(add.add_text(t));
    });
    // The address is kept for INCLUDE_RETURN, which closes this include near the end.
    uint64_t include = write(CheckpointType::INCLUDE_CALL, PART_TIME | PART_LOCATION,
                             [&](Base& cp) { cp.put_u64(file); }, file, 0);
    uint64_t call = write(CheckpointType::FUNCTION_CALL, PART_TIME | PART_LOCATION, [&](Base& cp) {
        cp.put_u64(greet);
        cp.put_u32(2);
        put_string(cp, "World", 5, options);
        ArrayHelper h;
        ArrayWriter a(cp, h, 2, true, options);
        // The index is tested first, so admit() is asked once per pair and not a third time. The
        // pairs are 0 => 1 and 1 => 2.
        for (int i = 0; i < 2 && a.admit(); ++i) {
            put_long(cp, i);
            put_long(cp, i + 1);
        }
    }, file, 9);
    write(CheckpointType::FUNCTION_RETURN, PART_TIME, [&](Base& cp) {
        cp.put_u64(call);
        // The temporary string lives until put_string returns, which keeps the pointer valid.
        put_string(cp, std::string(60, 'h').data(), 60, options);
    });
    uint64_t mcall = write(CheckpointType::FUNCTION_CALL, PART_TIME, [&](Base& cp) {
        cp.put_u64(method);
        // The record is opened as a function call and retyped once the function reference is in.
        // The fields after it print as this=object(Shop\Cart)#3().
        cp.set_type(CheckpointType::METHOD_CALL);
        cp.put_u8(CT::ValueType::OBJECT);
        cp.put_u64(klass);
        cp.put_u32(3);
        cp.put_u32(0);
    });
    write(CheckpointType::FUNCTION_EXCEPTION, PART_TIME, [&](Base& cp) {
        cp.put_u64(mcall);
        put_value_type(cp, CT::ValueType::UNDEF);
    });
    uint64_t out = write(CheckpointType::SAPI_WRITE_START, PART_TIME,
                         [&](Base& cp) { cp.put_str_cut("Hello\n", 6, options); });
    write(CheckpointType::SAPI_WRITE_END, PART_TIME, [&](Base& cp) { cp.put_u64(out); });
    // From here on records leave out the time, which covers the printer's lines without an offset.
    write(CheckpointType::SAPI_HEADER, 0, [&](Base& cp) {
        cp.put_u8(0);
        cp.put_str_cut("X-A: b", 6, options);
    });
    write(CheckpointType::SAPI_SEND_HEADERS, 0, [&](Base& cp) {
        cp.put_u32(404);
        cp.put_counted("HTTP/1.1 404 Not Found", 22);
    });
    write(CheckpointType::SCRIPT_ERROR, PART_LOCATION, [&](Base& cp) {
        cp.put_u32(2);
        // The length is given by hand and leaves out the NUL: 10 characters up to the quote and 3
        // for "x".
        cp.put_counted("Undefined \"x\"", 13);
    }, file, 11);
    write(CheckpointType::USER_EVENT, 0, [&](Base& cp) {
        cp.put_u64(event);
        cp.put_u32(1);
    });
    write(CheckpointType::INCLUDE_RETURN, 0, [&](Base& cp) { cp.put_u64(include); });
    write(CheckpointType::SCRIPT_EXIT, 0, [](Base&) {});
    write(CheckpointType::SHUTDOWN, 0, [](Base&) {});
}

}  // namespace trace_test
