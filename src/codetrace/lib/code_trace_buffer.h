#pragma once
// The bounded byte buffer of a code trace and of its additional data. A write that does not fit
// sets a sticky overflow flag and writes nothing; a transaction rolls a unit of writes (one
// record) back after an overflow; a view reads the written part back with the same bounds.
// Integers are stored little-endian, with no padding between fields.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace MemBuf {

// Little-endian loads and stores of integers and doubles at unaligned addresses (one move on a
// little-endian host).
namespace le {
template <typename T>
inline void store(uint8_t* at, T value) {
    if constexpr (std::is_floating_point_v<T>) {
        store(at, std::bit_cast<uint64_t>(static_cast<double>(value)));
    } else if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof(T));
    } else {
        using U = std::make_unsigned_t<T>;
        U u = static_cast<U>(value);
        for (size_t i = 0; i < sizeof(T); ++i)
            at[i] = static_cast<uint8_t>(u >> (8 * i));
    }
}

template <typename T>
inline T load(const uint8_t* at) {
    if constexpr (std::is_floating_point_v<T>) {
        return std::bit_cast<double>(load<uint64_t>(at));
    } else if constexpr (std::endian::native == std::endian::little) {
        T value;
        std::memcpy(&value, at, sizeof(T));
        return value;
    } else {
        using U = std::make_unsigned_t<T>;
        U u = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            u |= static_cast<U>(static_cast<U>(at[i]) << (8 * i));
        return static_cast<T>(u);
    }
}
}  // namespace le

class Allocator {
public:
    virtual ~Allocator() = default;
    virtual void* alloc(size_t size) = 0;
    // The block to use from now on, or null (the old block is then already given back).
    virtual void* realloc(void* block, size_t old_size, size_t new_size) = 0;
    virtual void dealloc(void* block) = 0;
};

// malloc and free; realloc never shrinks, and frees the old block when growing fails.
class DefaultAllocator final : public Allocator {
public:
    void* alloc(size_t size) override;
    void* realloc(void* block, size_t old_size, size_t new_size) override;
    void dealloc(void* block) override;
};

class Buffer {
public:
    // No storage until resize(); every write fails until then.
    explicit Buffer(Allocator* allocator = new DefaultAllocator, bool owns_allocator = true)
        : allocator_(allocator), owns_allocator_(owns_allocator) {}
    ~Buffer() { destroy(); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Gives the buffer room for size bytes, keeping what is written. A buffer that is already
    // large enough only clears the overflow flag. False when the allocation failed: the buffer
    // is then left without storage and with the overflow flag set.
    bool resize(size_t size);
    // Holds the last n bytes of storage back from writing (a reserve for a closing record);
    // release_tail() makes them writable again and clears the overflow flag, so that record
    // fits without moving the block and with it every address recorded into it.
    void reserve_tail(size_t n);
    void release_tail();
    // Frees the storage; resize() gives the buffer storage again.
    void free_storage();
    // Frees the storage and the allocator for good.
    void destroy();

    uint8_t* base() const { return base_; }
    size_t capacity() const { return capacity_; }
    size_t used() const { return static_cast<size_t>(cursor_ - base_); }
    bool overflow() const { return overflow_; }
    bool has_storage() const { return base_ != nullptr; }

    bool write(const void* bytes, size_t n) {
        uint8_t* at = claim(n);
        if (at != nullptr && n != 0)
            std::memcpy(at, bytes, n);
        return at != nullptr;
    }
    template <typename T>
    bool put(T value) {
        static_assert(std::is_arithmetic_v<T>);
        uint8_t* at = claim(sizeof(T));
        if (at != nullptr)
            le::store(at, value);
        return at != nullptr;
    }
    // Advances the cursor by n and returns where the n bytes go, or null on overflow. (A zero
    // length succeeds with the cursor as answer.)
    uint8_t* claim(size_t n) {
        if (overflow_ || cursor_ == nullptr || n > static_cast<size_t>(limit_ - cursor_)) {
            overflow_ = true;
            return nullptr;
        }
        uint8_t* at = cursor_;
        cursor_ += n;
        return at;
    }
    // Writing in place, for one record writer at a time: the room its writes may fill runs from
    // the cursor to room_end() (empty after an overflow or without storage); commit() moves the
    // cursor past what it filled, fail() is the overflow of a write that did not fit.
    uint8_t* cursor() const { return cursor_; }
    uint8_t* room_end() const { return overflow_ || cursor_ == nullptr ? cursor_ : limit_; }
    void commit(uint8_t* end) { cursor_ = end; }
    void fail() { overflow_ = true; }
    // Moves the cursor back to an offset already written (it never advances it).
    void rewind(size_t offset) {
        if (base_ != nullptr && offset < used())
            cursor_ = base_ + offset;
    }

private:
    Allocator* allocator_;
    bool owns_allocator_;
    uint8_t* base_ = nullptr;
    size_t capacity_ = 0;
    uint8_t* cursor_ = nullptr;
    // End of the writable part: base + capacity less the reserved tail.
    uint8_t* limit_ = nullptr;
    size_t tail_ = 0;
    bool overflow_ = true;
};

// One unit of writes: after an overflow, its end moves the cursor back to where it began.
class Transaction {
public:
    explicit Transaction(Buffer& buffer) : buffer_(buffer), saved_(buffer.used()) {}
    ~Transaction() {
        if (buffer_.overflow())
            buffer_.rewind(saved_);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    size_t offset() const { return saved_; }
    // Drops the unit's writes now, whether or not the buffer overflowed.
    void rollback() { buffer_.rewind(saved_); }

private:
    Buffer& buffer_;
    size_t saved_;
};

// Reads written bytes back; every read is checked against the written size.
class View {
public:
    View(const uint8_t* data, size_t size) : data_(data), size_(data != nullptr ? size : 0) {}
    explicit View(const Buffer& buffer) : View(buffer.base(), buffer.used()) {}

    // Data left to read, and no read failed.
    bool more() const { return !failed_ && pos_ < size_; }
    size_t position() const { return pos_; }
    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }

    template <typename T>
    bool retrieve(T& out) {
        size_t at;
        return retrieve(out, at);
    }
    // Also gives the offset at which the value was read, to rewrite it in place later.
    template <typename T>
    bool retrieve(T& out, size_t& at) {
        static_assert(std::is_arithmetic_v<T>);
        if (!skip(sizeof(T), at))
            return false;
        out = le::load<T>(data_ + at);
        return true;
    }
    // Passes over n bytes (a text), giving their offset. A read that does not fit fails, and so
    // does every read after it.
    bool skip(size_t n, size_t& at) {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return false;
        }
        at = pos_;
        pos_ += n;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

}  // namespace MemBuf
