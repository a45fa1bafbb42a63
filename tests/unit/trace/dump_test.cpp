/*
 * Tests how texts, functions and classes that a trace refers to are copied into additional data,
 * so that the trace can be read without the process it came from. The fixture writes records
 * through checkpoints tied to an AddData, which asks a fake engine to describe each object and
 * stores the copies. The tests then check the size of the copies, look records up through a view,
 * or print the whole trace. Sizes are exact, so they also show that nothing is copied twice.
 */
#include <cstring>
#include <map>
#include <string>
#include <vector>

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
    // Objects are found by address, and at() throws for one that was not registered, so a test
    // cannot copy an unknown object unnoticed.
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
    // Same text as cart_name at another address, to show that copies are shared by address and not
    // by content.
    char cart_twin[16] = "Cart";
    int cart = 0, total = 0, strlen_fn = 0;

    FakeEngine engine;
    MemBuf::Buffer trace;
    // Built from the engine, which therefore has to be declared before it.
    AddData add{engine};
    CT::RecordOptions options = trace_test::fixed_options();

    void SetUp() override {
        engine.classes[&cart] = {2, cart_name, 0x20, file, 3};
        engine.functions[&total] = {2, total_name, &cart, 0x1, file, 5};
        // An internal function: no class, file or line.
        engine.functions[&strlen_fn] = {1, strlen_name, nullptr, 0x100, nullptr, 0};
        trace.resize(4096);
        // The first argument says whether file names are copied, the second limits the size of the
        // copies in bytes.
        add.start(true, 1 << 20);
        // Time and memory parts would add to every printed line and are of no interest here.
        options.trace_time = options.trace_memory_usage = false;
    }

    // Returns the address of the stored record, which returned() takes to link a return to its
    // call.
    uint64_t method_call(const void* function, const void* object_class) {
        Base cp(trace, CheckpointType::FUNCTION_CALL, &add);
        cp.set_location(file, 9);
        cp.store(PART_LOCATION, options);
        cp.put_function_ref(function);
        cp.set_type(CheckpointType::METHOD_CALL);
        put_object(cp, object_class, 1);
        cp.put_u32(0);
        EXPECT_TRUE(cp.finish());
        return cp.address();
    }
    uint64_t call(const void* function, const char* arg) {
        Base cp(trace, CheckpointType::FUNCTION_CALL, &add);
        cp.put_function_ref(function);
        cp.put_u32(1);
        put_string(cp, arg, std::strlen(arg), options);
        EXPECT_TRUE(cp.finish());
        return cp.address();
    }
    void returned(uint64_t call_address) {
        Base cp(trace, CheckpointType::FUNCTION_RETURN, &add);
        cp.put_u64(call_address);
        put_long(cp, 4);
        EXPECT_TRUE(cp.finish());
    }
    void event(const char* text) {
        Base cp(trace, CheckpointType::USER_EVENT, &add);
        cp.put_text_ref(text);
        cp.put_u32(1);
        EXPECT_TRUE(cp.finish());
    }

    // The readable form of the trace with its additional data, as the upload sends them.
    std::string dump() {
        // Both base addresses are passed on, since the references in the trace are addresses that
        // have to be mapped back into the two buffers.
        std::string out;
        CT::print_trace({trace.base(), trace.used(), reinterpret_cast<uintptr_t>(trace.base()), add.data(),
                         add.size(), add.base(), 0},
                        out);
        return out;
    }
    CT::AddDataView view() const { return CT::AddDataView(add.data(), add.size(), add.base()); }
};

TEST_F(DumpTest, CopiesEachObjectOnceAndResolvesEveryReference) {
    uint64_t first = method_call(&total, &cart);
    returned(first);
    method_call(&total, &cart);
    call(&strlen_fn, "abc");
    event(cart_twin);
    std::string out = dump();
    // The text of the file, the method's record, its name, the class's record, its name (the
    // class's file is the same text), the internal function's record and name, the event's text
    // (equal to the class name, but another text).
    EXPECT_EQ(add.size(), 14u + 48 + 6 + 40 + 5 + 32 + 7 + 5);
    // Indentation follows open calls. The return closes #0, so #2 is back at the outer level; #2
    // and #3 have no return, so each record after them goes one level deeper.
    EXPECT_EQ(out,
              "#0     METHOD_CALL Cart::total this=object(Cart)#1() at /app/cart.php:9\n"
              "#1     FUNCTION_RETURN of #0: 4\n"
              "#2     METHOD_CALL Cart::total this=object(Cart)#1() at /app/cart.php:9\n"
              "#3       FUNCTION_CALL strlen(\"abc\")\n"
              "#4         USER_EVENT #1 \"Cart\"\n"
              "5 records, " + std::to_string(trace.used()) + " bytes\n");

    // The file text was copied first, for the call's location, so the function's record starts 14
    // bytes in.
    auto fn = view().function(add.base() + 14);
    ASSERT_TRUE(fn);
    EXPECT_EQ((std::tuple{fn->type, fn->flags, fn->line}), (std::tuple{uint8_t{2}, 0x1u, 5u}));
    EXPECT_EQ(view().text(fn->file), "/app/cart.php");
    auto klass = view().class_entry(fn->scope);
    ASSERT_TRUE(klass);
    EXPECT_EQ((std::tuple{klass->type, klass->flags, klass->line}), (std::tuple{uint8_t{2}, 0x20u, 3u}));
    EXPECT_EQ(view().text(klass->file), "/app/cart.php");
    MemBuf::View records(trace);
    CT::Reader::Record r;
    ASSERT_EQ(CT::Reader::read_record(records, r), CT::Reader::Result::OK);
    // The second read overwrites the first record with the return, whose call reference is checked
    // next.
    ASSERT_EQ(CT::Reader::read_record(records, r), CT::Reader::Result::OK);
    EXPECT_EQ(r.call.value, first) << "the call reference of the return is left as it is";
}

TEST_F(DumpTest, WithoutSourceLinesNoFileIsCopied) {
    // Both switches are needed: this one keeps out the files of functions and classes, and the
    // option below keeps the location out of the records.
    add.start(false, 1 << 20);
    options.trace_source_lines = false;
    method_call(&total, &cart);
    EXPECT_EQ(add.size(), 48u + 6 + 40 + 5) << "no location and no file of the function or class";
    // With no file text in front, the function's record is at the very start. It keeps its size of
    // 48, with file and line set to 0.
    auto fn = view().function(add.base());
    ASSERT_TRUE(fn);
    EXPECT_EQ((std::tuple{fn->file, fn->line}), (std::tuple{uint64_t{0}, 0u}));
}

TEST_F(DumpTest, TraceWithoutReferencesHasNoAdditionalData) {
    // A return whose call is not known refers to 0, which needs no copy.
    returned(0);
    Base cp(trace, CheckpointType::SAPI_FLUSH, &add);
    cp.finish();
    EXPECT_EQ(add.size(), 0u);
    EXPECT_EQ(add.base(), 0u);
}

// Copies past the limit leave their references at 0 and are counted; what fitted stays and the
// trace still reads back.
TEST_F(DumpTest, CopiesPastTheLimitAreLeftOutAndCounted) {
    add.start(true, 32 + 3);  // the function's record, but not its name
    call(&strlen_fn, "x");
    event(cart_twin);
    // The name needs 7 bytes and the event's text 5, and only 3 are left after the record.
    EXPECT_EQ(add.size(), 32u);
    EXPECT_EQ(add.dropped(), 2u) << "the function's name and the event's text";
    auto fn = view().function(add.base());
    ASSERT_TRUE(fn);
    EXPECT_EQ(fn->name, 0u);
    EXPECT_NE(dump().find("USER_EVENT #1"), std::string::npos);
}

// The copies grow as the trace goes on: references written before a growth still resolve.
TEST_F(DumpTest, ReferencesStayValidWhileTheCopiesGrow) {
    // Two thousand events do not fit in the 4096 bytes of the fixture.
    trace.resize(1 << 20);
    std::vector<std::string> texts;
    // All texts exist before the first event is written. Growing the vector moves its strings, and
    // since copies are shared by address, a moved text could be taken for another.
    for (int i = 0; i < 2000; ++i)
        texts.push_back("/app/file_" + std::to_string(i) + ".php");
    for (const std::string& text : texts)
        event(text.c_str());
    // The texts come to about 36 KB, and the first and last of them must both still resolve.
    EXPECT_GT(add.size(), 16384u);
    const std::string out = dump();
    EXPECT_NE(out.find("USER_EVENT #1 \"/app/file_0.php\""), std::string::npos);
    EXPECT_NE(out.find("USER_EVENT #1 \"/app/file_1999.php\""), std::string::npos);
}

}  // namespace
