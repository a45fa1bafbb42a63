/*
 * Checks a byte buffer that is written front to back, and the view that reads it again. The tests
 * follow one rule through its cases: a write that does not fit changes nothing but sets an
 * overflow flag, which refuses later writes until a successful resize or the release of the
 * reserved tail clears it. An allocator that moves its block or fails on demand shows what becomes
 * of the contents and the cursor when the storage grows.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "codetrace/lib/code_trace_buffer.h"

namespace {

using MemBuf::Buffer;

// Moves the block on every growth (so that stale addresses show), or fails on demand.
class MovingAllocator : public MemBuf::Allocator {
public:
    bool fail = false;
    std::vector<void*> freed;

    void* alloc(size_t size) override { return fail ? nullptr : std::malloc(size); }
    void* realloc(void* block, size_t old_size, size_t new_size) override {
        if (block == nullptr || new_size <= old_size)
            return block;
        // The new block is taken while the old one is still held, so the two addresses must
        // differ.
        void* moved = fail ? nullptr : std::malloc(new_size);
        if (moved != nullptr)
            std::memcpy(moved, block, old_size);
        // The old block goes even when the growth failed, so a null result means that its contents
        // are lost too.
        dealloc(block);
        return moved;
    }
    void dealloc(void* block) override {
        freed.push_back(block);
        std::free(block);
    }
};

std::vector<uint8_t> written(const Buffer& b) { return {b.base(), b.base() + b.used()}; }

TEST(Buffer, WritesUpToCapacityThenOverflowsForGood) {
    Buffer b;
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_FALSE(b.put<uint8_t>(1)) << "no storage";
    EXPECT_TRUE(b.overflow());

    ASSERT_TRUE(b.resize(16));
    // The refused write above had set the flag; getting storage clears it.
    EXPECT_FALSE(b.overflow());
    EXPECT_TRUE(b.put<uint32_t>(0x04030201));
    EXPECT_TRUE(b.put<int64_t>(-2));
    const uint8_t four[4] = {9, 9, 9, 9};
    EXPECT_TRUE(b.write(four, 4)) << "exactly the remaining room";
    EXPECT_FALSE(b.overflow());
    // 4 + 8 + 4 bytes fill the 16 exactly. Integers are stored lowest byte first, so -2 becomes fe
    // followed by seven ff.
    EXPECT_EQ(written(b), (std::vector<uint8_t>{1, 2, 3, 4, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 9, 9, 9, 9}));

    Buffer c;
    ASSERT_TRUE(c.resize(4));
    EXPECT_TRUE(c.put<uint8_t>(1));
    EXPECT_FALSE(c.put<uint32_t>(7)) << "one byte more than the room";
    EXPECT_TRUE(c.overflow());
    EXPECT_EQ(c.used(), 1u);
    // Three bytes are still free here; the flag alone refuses the write.
    EXPECT_FALSE(c.put<uint8_t>(1)) << "the flag is sticky";
    EXPECT_EQ(c.used(), 1u);
}

TEST(Buffer, DoublesAreLittleEndianBinary64) {
    Buffer b;
    ASSERT_TRUE(b.resize(8));
    ASSERT_TRUE(b.put(1.5));
    // 1.5 is 0x3ff8000000000000, stored lowest byte first.
    EXPECT_EQ(written(b), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xf8, 0x3f}));
}

TEST(Buffer, TransactionRollsBackOnlyAfterOverflow) {
    Buffer b;
    ASSERT_TRUE(b.resize(150));
    std::vector<uint8_t> bytes(100, 7);
    ASSERT_TRUE(b.write(bytes.data(), 100));
    {
        MemBuf::Transaction t(b);
        EXPECT_TRUE(b.write(bytes.data(), 30));
        // 100 + 30 fits into 150, but another 30 would need 160. At the end of the scope the first
        // 30 are taken back as well, leaving 100, while the flag stays set.
        EXPECT_FALSE(b.write(bytes.data(), 30));
    }
    EXPECT_EQ(b.used(), 100u);
    EXPECT_TRUE(b.overflow());

    Buffer c;
    ASSERT_TRUE(c.resize(8));
    {
        MemBuf::Transaction t(c);
        EXPECT_TRUE(c.put<uint32_t>(1));
    }
    EXPECT_EQ(c.used(), 4u) << "a unit that fitted stays";
}

TEST(Buffer, ResizeKeepsWhatIsWritten) {
    auto* alloc = new MovingAllocator;
    // With true the buffer takes over the allocator, which the test therefore never deletes; an
    // allocator on the stack is passed with false.
    Buffer b(alloc, true);
    ASSERT_TRUE(b.resize(4));
    ASSERT_TRUE(b.put<uint32_t>(0xa1b2c3d4));
    EXPECT_FALSE(b.put<uint8_t>(0));
    const uint8_t* old_base = b.base();

    // Asking for no more than the present capacity leaves the block where it is but still clears
    // the flag set by the refused byte.
    ASSERT_TRUE(b.resize(4)) << "not above the capacity";
    EXPECT_FALSE(b.overflow());
    EXPECT_EQ(b.base(), old_base);
    EXPECT_EQ(b.capacity(), 4u);

    ASSERT_TRUE(b.resize(12));
    EXPECT_NE(b.base(), old_base);
    EXPECT_EQ(b.used(), 4u);
    EXPECT_EQ(b.capacity(), 12u);
    EXPECT_EQ(written(b), (std::vector<uint8_t>{0xd4, 0xc3, 0xb2, 0xa1}));
    EXPECT_TRUE(b.put<uint64_t>(1)) << "the cursor points into the new block";

    alloc->fail = true;
    EXPECT_FALSE(b.resize(64)) << "a failed growth is reported";
    // The allocator has already freed the old block, so the buffer must let go of it and ends up
    // without storage, its 12 written bytes gone.
    EXPECT_FALSE(b.has_storage());
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_TRUE(b.overflow());
    EXPECT_FALSE(b.put<uint8_t>(1));
}

TEST(Buffer, FailedFirstAllocationIsReported) {
    MovingAllocator alloc;
    alloc.fail = true;
    Buffer b(&alloc, false);
    EXPECT_FALSE(b.resize(1024));
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_TRUE(b.overflow());
}

TEST(Buffer, ReservedTailTakesTheClosingRecordWithoutMoving) {
    Buffer b;
    ASSERT_TRUE(b.resize(8 + 4));
    // Holding back 4 of the 12 bytes leaves room for exactly one 8-byte value. Releasing them
    // clears the flag and makes room for the closing 4 bytes in the same block.
    b.reserve_tail(4);
    EXPECT_TRUE(b.put<uint64_t>(1));
    EXPECT_FALSE(b.put<uint8_t>(2)) << "the tail is held back";
    const uint8_t* base = b.base();
    b.release_tail();
    EXPECT_FALSE(b.overflow());
    EXPECT_TRUE(b.put<uint32_t>(3));
    EXPECT_EQ(b.base(), base);
    EXPECT_EQ(b.used(), 12u);
}

TEST(Buffer, DefaultAllocatorNeverShrinks) {
    MemBuf::DefaultAllocator a;
    void* block = a.alloc(64);
    EXPECT_EQ(a.realloc(block, 64, 16), block);
    EXPECT_EQ(a.realloc(block, 64, 64), block);
    // A null block stays null, so the first block has to come from alloc.
    EXPECT_EQ(a.realloc(nullptr, 0, 64), nullptr);
    a.dealloc(block);
}

TEST(Buffer, DestroyEmptiesEverything) {
    auto* alloc = new MovingAllocator;
    Buffer b(alloc, true);
    ASSERT_TRUE(b.resize(8));
    b.destroy();
    EXPECT_FALSE(b.has_storage());
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(b.used(), 0u);
    EXPECT_TRUE(b.overflow());
    // Unlike after an overflow, resize cannot bring this buffer back.
    EXPECT_FALSE(b.resize(8)) << "no allocator left";
}

TEST(View, ReadsOnlyTheWrittenPart) {
    Buffer b;
    ASSERT_TRUE(b.resize(32));
    ASSERT_TRUE(b.put<uint64_t>(0x0102030405060708));
    ASSERT_TRUE(b.put<uint32_t>(9));
    MemBuf::View v(b);
    EXPECT_TRUE(v.more());
    uint64_t a = 0;
    uint32_t c = 0;
    size_t at = 99;
    EXPECT_TRUE(v.retrieve(a));
    EXPECT_TRUE(v.retrieve(c, at));
    EXPECT_EQ(a, 0x0102030405060708u);
    EXPECT_EQ(c, 9u);
    // The offset reported is where the value starts, not where the view stands after reading it.
    EXPECT_EQ(at, 8u);
    EXPECT_FALSE(v.more());
    EXPECT_FALSE(v.retrieve(c));

    MemBuf::View partial(b.base(), 10);
    EXPECT_TRUE(partial.retrieve(a));
    EXPECT_FALSE(partial.retrieve(c)) << "two bytes left";
    // The failed read ends the view, although two bytes remain unread.
    EXPECT_FALSE(partial.more());
    EXPECT_FALSE(MemBuf::View(nullptr, 0).more());
}

}  // namespace
