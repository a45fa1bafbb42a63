#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "codetrace/lib/code_trace_add_data.h"
#include "codetrace/lib/code_trace_dump.h"
#include "codetrace/lib/code_trace_print.h"
#include "codetrace/lib/code_trace_reader.h"
#include "trace_fixture.h"

namespace {

using CT::CheckpointType;
using namespace CT::Checkpoint;
using namespace CT::Dump;

// Engine objects stand in as distinct addresses described by this source.
struct FakeEngine : ObjectSource {
    std::map<const void*, ClassInfo> classes;
    std::map<const void*, FunctionInfo> functions;
    ClassInfo class_info(const void* c) const override { return classes.at(c); }
    FunctionInfo function_info(const void* f) const override { return functions.at(f); }
};

struct DumpTest : ::testing::Test {
    // Texts the trace points at, as the engine holds them.
    char file[32] = "/app/cart.php";
    char cart_name[16] = "Cart";
    char total_name[16] = "total";
    char strlen_name[16] = "strlen";
    char cart_twin[16] = "Cart";
    int cart = 0, total = 0, strlen_fn = 0;

    FakeEngine engine;
    MemBuf::Buffer trace;
    CT::RecordOptions options = trace_test::fixed_options();

    void SetUp() override {
        engine.classes[&cart] = {2, cart_name, 0x20, file, 3};
        engine.functions[&total] = {2, total_name, &cart, 0x1, file, 5};
        engine.functions[&strlen_fn] = {1, strlen_name, nullptr, 0x100, nullptr, 0};
        trace.resize(4096);
        options.trace_time = options.trace_memory_usage = false;
    }

    uint64_t method_call(const void* function, const void* object_class) {
        Base cp(trace, CheckpointType::FUNCTION_CALL);
        cp.set_location(file, 9);
        cp.store(PART_LOCATION, options);
        cp.put_ref(function);
        cp.set_type(CheckpointType::METHOD_CALL);
        put_object(cp, object_class, 1);
        cp.put_u32(0);
        EXPECT_TRUE(cp.finish());
        return cp.address();
    }
    uint64_t call(const void* function, const char* arg) {
        Base cp(trace, CheckpointType::FUNCTION_CALL);
        cp.put_ref(function);
        cp.put_u32(1);
        put_string(cp, arg, std::strlen(arg), options);
        EXPECT_TRUE(cp.finish());
        return cp.address();
    }
    void returned(uint64_t call_address) {
        Base cp(trace, CheckpointType::FUNCTION_RETURN);
        cp.put_u64(call_address);
        put_long(cp, 4);
        EXPECT_TRUE(cp.finish());
    }
    void event(const char* text) {
        Base cp(trace, CheckpointType::USER_EVENT);
        cp.put_ref(text);
        cp.put_u32(1);
        EXPECT_TRUE(cp.finish());
    }

    // Both passes, as the upload runs them; the additional data and the readable form.
    std::string dump(bool source_lines, MemBuf::Buffer& add, size_t* counted = nullptr) {
        Binary binary(engine, source_lines);
        std::optional<size_t> size = calc_add_data_size(trace.base(), trace.used(), binary);
        EXPECT_TRUE(size.has_value());
        if (counted != nullptr)
            *counted = *size;
        add.resize(*size);
        EXPECT_EQ(store_add_data(trace.base(), trace.used(), binary, add, 0), StoreResult::OK);
        EXPECT_EQ(add.used(), *size) << "the first pass counts exactly what the second writes";
        std::string out;
        CT::print_trace({trace.base(), trace.used(), reinterpret_cast<uintptr_t>(trace.base()), add.base(),
                         add.used(), reinterpret_cast<uintptr_t>(add.base()), 0},
                        out);
        return out;
    }
};

TEST_F(DumpTest, CopiesEachObjectOnceAndResolvesEveryReference) {
    uint64_t first = method_call(&total, &cart);
    returned(first);
    method_call(&total, &cart);
    call(&strlen_fn, "abc");
    event(cart_twin);
    MemBuf::Buffer add;
    size_t size = 0;
    std::string out = dump(true, add, &size);
    // The text of the file, the method's record, its name, the class's record, its name (the
    // class's file is the same text), the internal function's record and name, the event's text
    // (equal to the class name, but another text).
    EXPECT_EQ(size, 14 + 48 + 6 + 40 + 5 + 32 + 7 + 5);
    EXPECT_EQ(out,
              "#0     METHOD_CALL Cart::total this=object(Cart)#1() at /app/cart.php:9\n"
              "#1     FUNCTION_RETURN of #0: 4\n"
              "#2     METHOD_CALL Cart::total this=object(Cart)#1() at /app/cart.php:9\n"
              "#3       FUNCTION_CALL strlen(\"abc\")\n"
              "#4         USER_EVENT #1 \"Cart\"\n"
              "5 records, " + std::to_string(trace.used()) + " bytes\n");

    CT::AddDataView view(add.base(), add.used(), reinterpret_cast<uintptr_t>(add.base()));
    uint64_t fn_ref = reinterpret_cast<uintptr_t>(add.base()) + 14;
    auto fn = view.function(fn_ref);
    ASSERT_TRUE(fn);
    EXPECT_EQ((std::tuple{fn->type, fn->flags, fn->line}), (std::tuple{uint8_t{2}, 0x1u, 5u}));
    EXPECT_EQ(view.text(fn->file), "/app/cart.php");
    auto klass = view.class_entry(fn->scope);
    ASSERT_TRUE(klass);
    EXPECT_EQ((std::tuple{klass->type, klass->flags, klass->line}), (std::tuple{uint8_t{2}, 0x20u, 3u}));
    EXPECT_EQ(view.text(klass->file), "/app/cart.php");
    MemBuf::View records(trace);
    CT::Reader::Record r;
    ASSERT_EQ(CT::Reader::read_record(records, r), CT::Reader::Result::OK);
    ASSERT_EQ(CT::Reader::read_record(records, r), CT::Reader::Result::OK);
    EXPECT_EQ(r.call.value, first) << "the call reference of the return is left as it is";
}

TEST_F(DumpTest, WithoutSourceLinesNoFileIsCopied) {
    method_call(&total, &cart);
    MemBuf::Buffer add;
    size_t size = 0;
    options.trace_source_lines = false;
    dump(false, add, &size);
    EXPECT_EQ(size, 14 + 48 + 6 + 40 + 5) << "the location's file is still a text of the trace";
    CT::AddDataView view(add.base(), add.used(), reinterpret_cast<uintptr_t>(add.base()));
    auto fn = view.function(reinterpret_cast<uintptr_t>(add.base()) + 14);
    ASSERT_TRUE(fn);
    EXPECT_EQ((std::tuple{fn->file, fn->line}), (std::tuple{uint64_t{0}, 0u}));
}

TEST_F(DumpTest, TraceWithoutReferencesHasNoAdditionalData) {
    returned(0);
    Base cp(trace, CheckpointType::SAPI_FLUSH);
    cp.finish();
    Binary binary(engine, true);
    EXPECT_EQ(calc_add_data_size(trace.base(), trace.used(), binary), 0u);
}

TEST_F(DumpTest, StoreThatDoesNotFitFailsAndRollsBack) {
    call(&strlen_fn, "x");
    Binary binary(engine, true);
    MemBuf::Buffer add;
    add.resize(32 + 3);  // the function's record, but not its name
    EXPECT_EQ(store_add_data(trace.base(), trace.used(), binary, add, 0x9000), StoreResult::STORE_FAILED);
    EXPECT_EQ(add.used(), 0u);
}

}  // namespace
