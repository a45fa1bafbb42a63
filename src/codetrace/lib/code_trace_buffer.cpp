/*
 * Manages the storage behind the trace buffer: one block from an allocator, a cursor for the next
 * write and a limit that ends the writable part. resize() has to come first, and as growing may
 * move the block, pointers into it do not survive it while offsets do.
 */
#include "codetrace/lib/code_trace_buffer.h"

#include <cstdlib>

namespace MemBuf {

void* DefaultAllocator::alloc(size_t size) { return std::malloc(size); }

void* DefaultAllocator::realloc(void* block, size_t old_size, size_t new_size) {
    if (block == nullptr || new_size <= old_size)
        return block;
    void* grown = std::realloc(block, new_size);
    if (grown == nullptr)
        std::free(block);
    return grown;
}

void DefaultAllocator::dealloc(void* block) { std::free(block); }

bool Buffer::resize(size_t size) {
    if (allocator_ == nullptr)
        return false;
    if (base_ == nullptr) {
        if (size == 0)
            return true;
        base_ = static_cast<uint8_t*>(allocator_->alloc(size));
        cursor_ = base_;
        capacity_ = base_ != nullptr ? size : 0;
        tail_ = 0;
        limit_ = base_ != nullptr ? base_ + capacity_ : nullptr;
        overflow_ = base_ == nullptr;
        return base_ != nullptr;
    }
    if (capacity_ >= size) {
        overflow_ = false;
        return true;
    }
    // Taken before the block can move, as the old cursor means nothing in the new block.
    size_t offset = used();
    auto* block = static_cast<uint8_t*>(allocator_->realloc(base_, capacity_, size));
    // The allocator has already given the old block back, so the pointers are only cleared;
    // keeping base_ would make free_storage() free it twice.
    if (block == nullptr) {
        base_ = cursor_ = limit_ = nullptr;
        capacity_ = tail_ = 0;
        overflow_ = true;
        return false;
    }
    base_ = block;
    cursor_ = block + offset;
    capacity_ = size;
    // The reserve moves to the new end: 100 bytes grown to 200 with 10 held back give a limit of
    // 190.
    limit_ = base_ + capacity_ - tail_;
    overflow_ = false;
    return true;
}

void Buffer::reserve_tail(size_t n) {
    if (base_ == nullptr)
        return;
    tail_ = n <= capacity_ ? n : capacity_;
    limit_ = base_ + capacity_ - tail_;
    // Bytes already written beyond the new limit stay; the next write overflows.
    if (limit_ < cursor_)
        limit_ = cursor_;
}

void Buffer::release_tail() {
    if (base_ == nullptr)
        return;
    tail_ = 0;
    limit_ = base_ + capacity_;
    overflow_ = false;
}

void Buffer::free_storage() {
    if (allocator_ != nullptr && base_ != nullptr)
        allocator_->dealloc(base_);
    base_ = cursor_ = limit_ = nullptr;
    capacity_ = tail_ = 0;
    overflow_ = true;
}

void Buffer::destroy() {
    free_storage();
    if (owns_allocator_)
        delete allocator_;
    // A null allocator makes a later resize() answer false and lets the destructor run after an
    // explicit destroy() without freeing twice.
    allocator_ = nullptr;
    owns_allocator_ = false;
}

}  // namespace MemBuf
