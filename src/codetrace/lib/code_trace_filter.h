#pragma once
// Which internal PHP functions the code tracer follows: those whose identifier ("name", or
// "Class::method") fully matches one of the regular expressions that the daemon's
// configuration lists under "codetracing" / "functions" (a JSON array of strings). One filter
// per process, reloaded when the configuration ID changes; the patterns are compiled once per
// configuration into one matcher.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "YPatternSet.h"
#include "YVariant.h"

namespace CT {

// What the filter needs of its process: the configuration store and the execution hook.
class FilterSource {
public:
    virtual ~FilterSource() = default;
    virtual uint32_t config_id() const = 0;
    virtual YVariant config_value(std::string_view name_space, std::string_view key) const = 0;
    // Asks the execution hook to filter the internal functions again; false when it cannot.
    virtual bool reset_internal_function_filters() = 0;
};

class Filter {
public:
    explicit Filter(FilterSource& source);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Drops the patterns and loads the configured ones; false for an unusable document.
    bool load_filters();
    // Reloads when the configuration ID changed since the last load.
    bool activate();
    bool function_match(std::string_view ident) const;

    uint32_t config_id() const { return config_id_; }
    size_t size() const { return patterns_ ? patterns_->size() : 0; }

    // A verdict kept in a function's resource slot, tagged with the load it was made by, so
    // that every function is judged again by a reloaded filter.
    uintptr_t verdict_slot(bool match) const { return (generation_ << 2) | (match ? 1u : 2u); }
    std::optional<bool> cached_verdict(uintptr_t slot) const {
        if ((slot >> 2) != generation_ || (slot & 3u) == 0 || (slot & 3u) == 3u)
            return std::nullopt;
        return (slot & 3u) == 1u;
    }

private:
    FilterSource& source_;
    uint32_t config_id_ = 0;
    // Counts the loads; 0 is never the generation of a verdict.
    uintptr_t generation_ = 0;
    // Every pattern in one automaton: asked about every internal function, whatever their number.
    std::unique_ptr<YPatternSet> patterns_;
};

}  // namespace CT
