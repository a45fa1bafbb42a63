/*
 * Stores a configuration in one binary file shared between processes, under a lock kept in a
 * second file beside it. The constructor locks, opens or creates the file and checks its header;
 * after that conf_id gives a cheap look at the ID, get_records loads everything and set_records
 * replaces everything. A replacement first puts ID 0 in the file, then the records, and the real
 * ID last, so ID 0 marks a file with nothing to adopt. Failed record reads and writes disable the
 * cache for this object, while a failed lock only makes it pause.
 */
#include "config/lib/norvphp_config_cache.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "YLogger.h"
#include "YUtils.h"

namespace NorvPHP {

namespace {

constexpr char kMagic[6] = {'P', 'A', 'L', 'L', 'I', 'X'};
// The header takes six magic bytes and a 16-bit version, the 32-bit CONF ID fills bytes 8 to 11,
// and the records start at byte 12.
constexpr uint64_t kHeaderSize = 8;
constexpr uint64_t kIdOffset = 8;
constexpr uint64_t kRecordsOffset = 12;
// The server's user alone reads and writes the file: pushed configuration carries secrets (the
// toolbar's token key).
constexpr mode_t kFileMode = 0600;
constexpr size_t kStringPiece = 4096;
constexpr size_t kIoChunk = 65536;

// Reads errno, so it has to run before another call can change it.
std::string error_text() { return YUtils::strerror(errno, nullptr); }

template <typename T>
void put_le(std::string& out, T value) {
    // The lowest byte goes first whatever the machine's own order: the 16-bit value 0x0102 becomes
    // 02 01. Negative numbers are sign-extended by the cast and only their low sizeof(T) bytes are
    // kept.
    for (size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
}

template <typename T>
T get_le(const unsigned char* in) {
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    // The narrowing cast restores the sign: the bytes FE FF FF FF read as int32_t give -2.
    return static_cast<T>(value);
}

// Positioned writes through a buffer: each field is appended, and the buffer goes to the file
// whenever it is full; a failed write is reported with the message of the field being added.
class Writer {
public:
    Writer(int fd, uint64_t offset) : fd_(fd), offset_(offset) {}

    template <typename T>
    bool put(T value, const char* what) {
        put_le(buffer_, value);
        return spill(what);
    }
    bool put_bytes(std::string_view bytes, const char* what) {
        buffer_.append(bytes);
        return spill(what);
    }
    bool put_string(std::string_view text) {
        return put<uint64_t>(text.size(), "Failed to write CONF cache string size") &&
               put_bytes(text, "Failed to write CONF cache string");
    }
    // Writes whatever is buffered, resuming after a partial write. The offset moves on only once
    // the whole buffer is out. A Writer's last bytes reach the file only through an explicit call
    // of this, since the put methods may leave them in the buffer.
    bool flush(const char* what) {
        size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                       static_cast<off_t>(offset_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A write of zero bytes sets no error number, so one is supplied for the message.
                if (n == 0)
                    errno = EIO;
                YLOG(YLogger::WARNING, "{} : {}", what, error_text());
                return false;
            }
            done += static_cast<size_t>(n);
        }
        offset_ += done;
        buffer_.clear();
        return true;
    }

private:
    // With 65530 bytes buffered, a 4-byte field stays in memory, while an 8-byte one brings the
    // buffer to 65538 and sends it out whole.
    bool spill(const char* what) { return buffer_.size() < kIoChunk || flush(what); }

    int fd_;
    uint64_t offset_;
    std::string buffer_;
};

}  // namespace

// Positioned reads through a buffer. A read past the end of the file is short: it fails with
// ENODATA as the error number.
class Cache::Reader {
public:
    Reader(int fd, uint64_t offset) : fd_(fd), offset_(offset) {}

    // Tries to load more before answering, which loses nothing because the buffer is used up by
    // then. A read error counts as the end too.
    bool at_end() {
        return available() == 0 && !fill();
    }
    bool read(void* out, size_t size) {
        auto* target = static_cast<unsigned char*>(out);
        // A field may straddle two buffer loads: with 3 bytes left, an 8-byte number takes those
        // 3, refills, and takes the other 5. On failure the target may be partly filled.
        while (size > 0) {
            if (available() == 0 && !fill())
                return false;
            const size_t n = std::min(size, available());
            std::memcpy(target, buffer_.data() + position_, n);
            position_ += n;
            target += n;
            size -= n;
        }
        return true;
    }
    template <typename T>
    bool read_le(T& value) {
        unsigned char bytes[sizeof(T)];
        if (!read(bytes, sizeof(T)))
            return false;
        value = get_le<T>(bytes);
        return true;
    }
    // The text grows piece by piece, so a damaged length costs no more memory than the file holds.
    bool read_string(std::string& text) {
        // The length is 64 bits wide and comes before the characters, with no terminator after
        // them, as put_string writes it.
        uint64_t length = 0;
        if (!read_le(length)) {
            YLOG(YLogger::WARNING, "Failed to read CONF cache string size : {}", error_text());
            return false;
        }
        text.clear();
        char piece[kStringPiece];
        while (length > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof(piece)));
            if (!read(piece, n)) {
                YLOG(YLogger::WARNING, "Failed to read CONF cache string : {}", error_text());
                return false;
            }
            text.append(piece, n);
            length -= n;
        }
        return true;
    }
    bool read_conf_value(YVariant& value) {
        uint8_t tag = 0;
        if (!read_le(tag)) {
            YLOG(YLogger::WARNING, "Failed to read CONF cache value type : {}", error_text());
            return false;
        }
        bool ok = true;
        switch (static_cast<YVariant::Type>(tag)) {
        case YVariant::Type::Bool: ok = read_number<uint8_t>(value, [](uint8_t v) { return YVariant(v != 0); }); break;
        case YVariant::Type::Int32: ok = read_number<int32_t>(value); break;
        case YVariant::Type::UInt32: ok = read_number<uint32_t>(value); break;
        case YVariant::Type::Int64: ok = read_number<int64_t>(value); break;
        case YVariant::Type::UInt64: ok = read_number<uint64_t>(value); break;
        // A double travels as its 64-bit pattern, so it gets the same fixed byte order as the
        // integers and comes back bit for bit.
        case YVariant::Type::Double:
            ok = read_number<uint64_t>(value, [](uint64_t bits) {
                double d;
                std::memcpy(&d, &bits, sizeof(d));
                return YVariant(d);
            });
            break;
        case YVariant::Type::String:
        case YVariant::Type::Json: {
            std::string text;
            if (!read_string(text))
                return false;
            value = tag == static_cast<uint8_t>(YVariant::Type::Json) ? YVariant::createJson(text)
                                                                       : YVariant(std::move(text));
            break;
        }
        // An unknown tag gives an empty variant and takes no further bytes. This matches the
        // writer, which stores just the tag for types it has no case for.
        default:
            value = YVariant();
        }
        return ok;
    }

private:
    template <typename T, typename Make>
    bool read_number(YVariant& value, Make make) {
        T number{};
        if (!read_le(number)) {
            YLOG(YLogger::WARNING, "Failed to read CONF cache value : {}", error_text());
            return false;
        }
        value = make(number);
        return true;
    }
    template <typename T>
    bool read_number(YVariant& value) {
        return read_number<T>(value, [](T v) { return YVariant(v); });
    }

    size_t available() const { return buffer_.size() - position_; }
    // Replaces the buffer, so it may be called only when available() is 0. On failure the buffer
    // is left empty, and the next read tries the file again at the same offset.
    bool fill() {
        buffer_.resize(kIoChunk);
        position_ = 0;
        ssize_t n;
        do {
            n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            buffer_.clear();
            // pread leaves errno alone at the end of the file; this value lets read_cache_id tell
            // a missing ID from a real read error.
            if (n == 0)
                errno = ENODATA;
            return false;
        }
        buffer_.resize(static_cast<size_t>(n));
        offset_ += static_cast<uint64_t>(n);
        return true;
    }

    int fd_;
    uint64_t offset_;
    std::string buffer_;
    size_t position_ = 0;
};

Cache::Cache(const std::string& directory, const std::string& file_name)
    : path_(fmt::format("{}/{}", directory.empty() ? kDefaultDirectory : directory, file_name)),
      lock_(path_ + ".lock") {
    if (!lock_.valid())
        YLOG(YLogger::WARNING, "Failed to create file lock: {}", lock_.error());
    // open() begins by taking the lock, so it is tried only with a valid one. A failure here
    // throws nothing: the object exists with the cache switched off.
    enabled_ = lock_.valid() && open();
    if (!enabled_)
        YLOG(YLogger::WARNING, "CONF cache disabled");
}

Cache::~Cache() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Only the flag changes; the descriptor stays open until the destructor, and later calls return
// early.
void Cache::disable() {
    YLOG(YLogger::WARNING, "CONF cache disabled");
    enabled_ = false;
}

// Opens without following a symbolic link, and keeps only a regular file of this process's user
// (or root) that nobody else can write: whoever writes the file sets the rules of every PHP
// process of the host.
bool Cache::open_file(int flags) {
    // O_NONBLOCK keeps the open from hanging on a special file such as a FIFO before its type is
    // known. The checks below then use the open descriptor, not the path, so they judge the very
    // file that will be used.
    const int fd = ::open(path_.c_str(), flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kFileMode);
    if (fd < 0)
        return false;
    struct stat st {};
    // The reason is kept apart from errno, which logging and close may overwrite, and is put back
    // before returning. The caller decides by errno whether to create the file, so a refusal must
    // not look like ENOENT.
    int refused = 0;
    if (::fstat(fd, &st) != 0) {
        refused = errno;
    } else if (!S_ISREG(st.st_mode)) {
        YLOG(YLogger::WARNING, "CONF cache file {} is not a regular file", path_);
        refused = EINVAL;
    } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        YLOG(YLogger::WARNING, "CONF cache file {} is owned by another user (uid {})", path_, st.st_uid);
        refused = EPERM;
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        YLOG(YLogger::WARNING, "CONF cache file {} is writable by other users", path_);
        refused = EPERM;
    }
    if (refused != 0) {
        ::close(fd);
        errno = refused;
        return false;
    }
    fd_ = fd;
    return true;
}

bool Cache::open() {
    // Opening, checking and creating exclude every other process, so that a reader never takes
    // a header being written for a damaged one.
    YWriteLocker guard(lock_);
    if (!guard.locked()) {
        YLOG(YLogger::WARNING, "Failed to lock CONF cache file {} within {} ms", path_,
             YSharedReadWriteLock::kDefaultWaitMs);
        return false;
    }
    YLOG(YLogger::TRACE, "trying to open an existing CONF cache file {}", path_);
    bool ok;
    if (open_file(0)) {
        ok = keep_private() && verify_header();
    } else {
        // Only a missing file is created: a link, a special file or a file that other users
        // can write is left as it is.
        if (errno == ENOENT) {
            YLOG(YLogger::TRACE, "trying to create a new CONF cache file {}", path_);
            // O_EXCL makes creation fail if the name has appeared meanwhile, even as a link. The
            // result shows in fd_, which open_file sets only after its checks have passed.
            open_file(O_CREAT | O_EXCL);
        }
        if (fd_ < 0) {
            YLOG(YLogger::WARNING, "Failed to open CONF cache file {} : {}", path_, error_text());
            return false;
        }
        // The mode is the file's own, whatever the process's umask.
        ok = keep_private() && write_header();
    }
    if (!ok) {
        ::close(fd_);
        // Stops the destructor from closing the same descriptor number again.
        fd_ = -1;
        return false;
    }
    YLOG(YLogger::DEBUG, "CONF cache file {} opened", path_);
    return true;
}

// Gives the file its own mode: a new one whatever the umask, one left readable by others (an
// earlier version made it 0644) before anything of it is read or written.
bool Cache::keep_private() {
    struct stat st {};
    // The mask includes the set-user, set-group and sticky bits, so these must be clear as well. A
    // mode that already fits is left alone, because fchmod would also move the change time that
    // stamp() records.
    if (::fstat(fd_, &st) == 0 && (st.st_mode & 07777) == kFileMode)
        return true;
    if (::fchmod(fd_, kFileMode) == 0)
        return true;
    YLOG(YLogger::WARNING, "Failed to make CONF cache file {} private : {}", path_, error_text());
    return false;
}

// A header too short to read fails the opening, whereas a readable one with another magic or
// version has its file emptied and started anew. Old records are dropped, not converted.
bool Cache::verify_header() {
    unsigned char header[kHeaderSize];
    Reader reader(fd_, 0);
    if (!reader.read(header, sizeof(header))) {
        YLOG(YLogger::WARNING, "Failed to read CONF cache header : {}", error_text());
        return false;
    }
    if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) {
        YLOG(YLogger::WARNING, "Invalid CONF cache magic");
        return clear_cache();
    }
    const uint16_t version = get_le<uint16_t>(header + sizeof(kMagic));
    if (version != kVersion) {
        YLOG(YLogger::INFO, "CONF cache versions do not match; expected {}, got {}", kVersion, version);
        return clear_cache();
    }
    return true;
}

bool Cache::write_header() {
    std::string header(kMagic, sizeof(kMagic));
    put_le(header, kVersion);
    Writer writer(fd_, 0);
    return writer.put_bytes(header, "Failed to write CONF cache header") &&
           writer.flush("Failed to write CONF cache header");
}

bool Cache::clear_cache() {
    YLOG(YLogger::INFO, "Clearing the CONF cache");
    if (::ftruncate(fd_, 0) != 0) {
        YLOG(YLogger::WARNING, "Failed to ftruncate : {}", error_text());
        return false;
    }
    // The file is now just its 8-byte header, which read_cache_id reports as ID 0.
    return write_header();
}

bool Cache::read_cache_id(uint32_t& id) {
    Reader reader(fd_, kIdOffset);
    if (!reader.read_le(id)) {
        // A file ending before byte 12 has no complete ID and counts as empty, which is a success
        // with ID 0. Other errors return false.
        if (errno != ENODATA) {
            YLOG(YLogger::WARNING, "Failed to read CONF cache ID : {}", error_text());
            return false;
        }
        YLOG(YLogger::DEBUG, "CONF cache is empty");
        id = 0;
    }
    return true;
}

std::optional<Cache::Stamp> Cache::stamp() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return std::nullopt;
    // Seconds and nanoseconds join into one number, so 5 s and 20 ns become 5000000020 and two
    // stamps compare field by field.
    constexpr int64_t kNs = 1000000000;
    return Stamp{static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
                 static_cast<int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
                 static_cast<int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec};
}

// Returns the file's ID, or 0 for an empty file, a failure or a pause after a failed lock. When
// the file's stamp equals the remembered one, a single fstat answers without locking or reading;
// otherwise the ID is read under the lock. A failed read does not disable the cache here.
uint32_t Cache::conf_id() {
    if (!enabled_ || lock_backing_off())
        return 0;
    const std::optional<Stamp> before = stamp();
    if (before) {
        std::lock_guard seen(reading_mutex_);
        if (reading_ && reading_->stamp == *before)
            return reading_->id;
    }
    // Taken before the read: a write after it gets times later than this moment less a tick.
    const int64_t settled_before =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            (std::chrono::system_clock::now() - kSettled).time_since_epoch())
            .count();
    YReadLocker guard(lock_);
    uint32_t id = 0;
    // note_lock comes first so that success and failure of the lock are both recorded before
    // anything else can end the call.
    if (!note_lock(guard.locked()) || fd_ < 0 || !read_cache_id(id))
        return 0;
    // An ID is remembered only when both file times lie before the settled moment. A file changed
    // more recently could change again within the same clock tick and keep an equal stamp, so its
    // ID is returned but read afresh next time. The stamp is the one taken before the read, so a
    // write in between makes the next comparison fail.
    if (before && before->modified_ns < settled_before && before->changed_ns < settled_before) {
        std::lock_guard seen(reading_mutex_);
        reading_ = Reading{*before, id};
    }
    return id;
}

// Uses the steady clock, so setting the system time neither lengthens nor shortens the pause.
bool Cache::lock_backing_off() const {
    return std::chrono::steady_clock::now().time_since_epoch().count() < back_off_until_.load();
}

// Records the outcome of a lock attempt and passes it back. Three failures followed by a success
// give two warnings: one at the first failure, and one at the success naming 3 attempts. Each
// failure starts the pause again.
bool Cache::note_lock(bool locked) {
    if (locked) {
        if (const uint64_t failed = lock_failures_.exchange(0); failed != 0)
            YLOG(YLogger::WARNING, "CONF cache file {} locked again; {} attempts failed meanwhile", path_, failed);
        return true;
    }
    // A holder that keeps the lock would make every request wait: the cache is left alone for a
    // while, and the configuration in memory serves meanwhile.
    back_off_until_ = (std::chrono::steady_clock::now() + kLockBackOff).time_since_epoch().count();
    if (lock_failures_.fetch_add(1) == 0)
        YLOG(YLogger::WARNING, "Failed to lock CONF cache file {} within {} ms; it is left alone for {} s", path_,
             YSharedReadWriteLock::kDefaultWaitMs, std::chrono::seconds(kLockBackOff).count());
    return false;
}

// True with ID 0 means a readable file without a configuration. After a failure the values are
// empty, but the ID may already hold the file's number, so callers must check the result before
// using it.
bool Cache::get_records(uint32_t& id, ConfValues& values) {
    values.clear();
    id = 0;
    if (!enabled_ || lock_backing_off())
        return false;
    YReadLocker guard(lock_);
    if (!note_lock(guard.locked()))
        return false;
    if (fd_ < 0 || !read_cache_id(id)) {
        disable();
        return false;
    }
    if (id == 0)
        return true;
    if (!read_cache_records(values)) {
        values.clear();
        disable();
        return false;
    }
    return true;
}

bool Cache::read_cache_records(ConfValues& values) {
    Reader reader(fd_, kRecordsOffset);
    uint64_t namespaces = 0;
    // No complete namespace count after the ID is taken as no records, and gives success with
    // empty values.
    if (reader.at_end() || !reader.read_le(namespaces)) {
        YLOG(YLogger::DEBUG, "CONF cache is empty");
        return true;
    }
    // The limits are checked before the loops, so a damaged count is turned down at once instead
    // of being followed through the file.
    if (namespaces > kMaxNamespaces) {
        YLOG(YLogger::WARNING, "Too many CONF cache namespaces ({})", namespaces);
        return false;
    }
    for (uint64_t n = 0; n < namespaces; ++n) {
        std::string name;
        if (!reader.read_string(name))
            return false;
        uint64_t count = 0;
        if (!reader.read_le(count)) {
            YLOG(YLogger::WARNING, "Failed to read CONF cache number of values : {}", error_text());
            return false;
        }
        if (count > kMaxValuesPerNamespace) {
            YLOG(YLogger::WARNING, "Too many CONF cache values ({})", count);
            return false;
        }
        std::map<std::string, YVariant> entries;
        for (uint64_t v = 0; v < count; ++v) {
            std::string key;
            YVariant value;
            if (!reader.read_string(key) || !reader.read_conf_value(value))
                return false;
            // The first of two equal keys stays, and the same holds for namespaces below.
            entries.try_emplace(std::move(key), std::move(value));
        }
        values.try_emplace(std::move(name), std::move(entries));
    }
    return true;
}

bool Cache::write_at(uint64_t offset, const void* data, size_t size) {
    Writer writer(fd_, offset);
    return writer.put_bytes(std::string_view(static_cast<const char*>(data), size),
                            "Failed to write CONF ID value") &&
           writer.flush("Failed to write CONF ID value");
}

// The file is truncated to its header with CONF ID 0 in place: until the records are complete
// and on disk, no process adopts it.
bool Cache::write_cache_id(uint32_t id) {
    // Cutting at byte 8 removes the old ID and records together. Without it, a shorter new set
    // would leave the tail of the old one behind it.
    if (::ftruncate(fd_, static_cast<off_t>(kIdOffset)) != 0) {
        YLOG(YLogger::WARNING, "Failed to ftruncate : {}", error_text());
        return false;
    }
    std::string bytes;
    put_le(bytes, id);
    return write_at(kIdOffset, bytes.data(), bytes.size());
}

// Writes the same order that read_cache_records expects: the number of namespaces, then for each
// its name, its number of values, and the key, type tag and value of each entry. One namespace "a"
// with key "k" set to a Bool takes 8 + 9 + 8 + 9 + 1 + 1 = 36 bytes, so the file ends at byte 48.
bool Cache::write_cache_records(const ConfValues& values) {
    Writer writer(fd_, kRecordsOffset);
    if (!writer.put<uint64_t>(values.size(), "Failed to write CONF cache number of namespaces"))
        return false;
    for (const auto& [name, entries] : values) {
        if (!writer.put_string(name) ||
            !writer.put<uint64_t>(entries.size(), "Failed to write CONF cache number of values"))
            return false;
        for (const auto& [key, value] : entries) {
            if (!writer.put_string(key) ||
                !writer.put(static_cast<uint8_t>(value.type()), "Failed to write CONF cache value type"))
                return false;
            bool ok = true;
            constexpr const char* kValue = "Failed to write CONF cache value";
            switch (value.type()) {
            case YVariant::Type::Bool: ok = writer.put<uint8_t>(value.getBool() ? 1 : 0, kValue); break;
            case YVariant::Type::Int32: ok = writer.put(value.getInt32(), kValue); break;
            case YVariant::Type::UInt32: ok = writer.put(value.getUInt32(), kValue); break;
            case YVariant::Type::Int64: ok = writer.put(value.getInt64(), kValue); break;
            case YVariant::Type::UInt64: ok = writer.put(value.getUInt64(), kValue); break;
            case YVariant::Type::Double: {
                const double d = value.getDouble();
                uint64_t bits;
                std::memcpy(&bits, &d, sizeof(bits));
                ok = writer.put(bits, kValue);
                break;
            }
            case YVariant::Type::String: ok = writer.put_string(value.getString()); break;
            case YVariant::Type::Json: ok = writer.put_string(value.getJson()); break;
            default: break;
            }
            if (!ok)
                return false;
        }
    }
    // The buffer must go out before fdatasync, which covers only what has already been written to
    // the file.
    if (!writer.flush("Failed to flush the CONF cache file"))
        return false;
    if (::fdatasync(fd_) != 0) {
        YLOG(YLogger::WARNING, "Failed to flush the CONF cache file : {}", error_text());
        return false;
    }
    return true;
}

bool Cache::set_records(uint32_t id, const ConfValues& values) {
    if (!enabled_ || lock_backing_off())
        return false;
    // The exclusive lock spans the comparison and the whole replacement, so two processes given
    // the same new ID do not both write it.
    YWriteLocker guard(lock_);
    if (!note_lock(guard.locked()))
        return false;
    if (fd_ < 0) {
        disable();
        return false;
    }
    uint32_t current = 0;
    const bool have_current = read_cache_id(current);
    // Equal IDs are taken to mean equal content; the values themselves are not compared. An ID
    // that cannot be read does not stop the write.
    if (have_current && current == id) {
        YLOG(YLogger::DEBUG, "CONF cache is already up-to-date with CONF ID = {}", id);
        return true;
    }
    YLOG(YLogger::TRACE, "old CACHE ID = {}, new CACHE ID = {}", have_current ? current : 0, id);
    // Going from ID 7 to 8, the file holds 0 while the records are written. A process that stops
    // in between leaves 0 behind, which readers treat as no configuration.
    if (!write_cache_id(0) || !write_cache_records(values)) {
        disable();
        return false;
    }
    std::string bytes;
    put_le(bytes, id);
    // Overwrites the four ID bytes in place. write_cache_id cannot serve here, since it would cut
    // off the records just written.
    if (!write_at(kIdOffset, bytes.data(), bytes.size())) {
        disable();
        return false;
    }
    return true;
}

}  // namespace NorvPHP
