#pragma once
// Keeps alive, until the trace is written out, every engine string whose characters a record
// refers to by address (the file of eval()'d code or of an error, a $_SERVER value, a user
// event): the engine may free such a string before the upload reads it, and reuse its memory
// for another text. Each string is held once however often it is recorded; all are released
// together when the keeper goes (after the upload).
//
// Traits give the string's characters and take and drop one reference:
//   static const char* chars(String*); static void retain(String*); static void release(String*);
#include <cstddef>
#include <unordered_set>

namespace CT {

template <typename String, typename Traits>
class TextKeeper {
public:
    TextKeeper() = default;
    ~TextKeeper() { clear(); }
    TextKeeper(const TextKeeper&) = delete;
    TextKeeper& operator=(const TextKeeper&) = delete;

    // The characters to record; null for a null string, or when it cannot be held (no memory),
    // in which case no address of it may be recorded.
    const char* keep(String* s) noexcept {
        if (s == nullptr)
            return nullptr;
        try {
            if (held_.insert(s).second)
                Traits::retain(s);
        } catch (...) {
            return nullptr;
        }
        return Traits::chars(s);
    }
    size_t size() const { return held_.size(); }
    void clear() {
        for (String* s : held_)
            Traits::release(s);
        held_.clear();
    }

private:
    std::unordered_set<String*> held_;
};

}  // namespace CT
