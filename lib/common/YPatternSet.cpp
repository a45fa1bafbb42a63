/*
 * Answers whole-text matches from a compiled RE2 set, falling back to one RE2 per pattern. add()
 * collects checked patterns, compile() turns them into set_, and any() and matching() query it.
 * Both go to each_matching() when set_ is empty or its scan reports an error. A pattern's position
 * in patterns_ is its index on either path.
 */
#include "YPatternSet.h"

#include <algorithm>

#include <re2/re2.h>
#include <re2/set.h>

#include "YLogger.h"

namespace {

// RE2's own default, enough for a few thousand short patterns.
constexpr size_t kBaseBudget = size_t{8} << 20;
// An automaton takes some tens of bytes per byte of pattern; the budget leaves room for its
// matching state (a third of it) on top.
constexpr size_t kBudgetPerPatternByte = 64;
constexpr size_t kMaxBudget = size_t{1} << 30;

re2::RE2::Options options(size_t max_mem) {
    re2::RE2::Options o;
    o.set_log_errors(false);
    // Zero keeps RE2's default budget, as the check in add() and the single patterns do.
    if (max_mem != 0)
        o.set_max_mem(static_cast<int64_t>(max_mem));
    return o;
}

re2::StringPiece piece(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace

// ANCHOR_BOTH requires a match of the whole text, just as FullMatch does in each_matching().
class YPatternSet::Set : public re2::RE2::Set {
public:
    explicit Set(size_t max_mem) : re2::RE2::Set(options(max_mem), re2::RE2::ANCHOR_BOTH) {}
};

YPatternSet::YPatternSet(std::string what) : what_(std::move(what)) {}

YPatternSet::~YPatternSet() = default;

bool YPatternSet::add(std::string_view pattern, std::string* error) {
    // A set of its own checks the pattern the way the automaton will parse it.
    re2::RE2::Set check(options(0), re2::RE2::ANCHOR_BOTH);
    std::string reason;
    if (check.Add(piece(pattern), &reason) < 0) {
        if (error != nullptr)
            *error = std::move(reason);
        return false;
    }
    patterns_.emplace_back(pattern);
    return true;
}

void YPatternSet::compile() {
    size_t bytes = 0;
    for (const std::string& p : patterns_)
        bytes += p.size() + 1;
    // For example, 10,000 patterns of 19 bytes count as 200,000 bytes and get 8,388,608 +
    // 12,800,000 = 21,188,608 bytes.
    budget_ = std::min(kMaxBudget, kBaseBudget + bytes * kBudgetPerPatternByte);
    set_.reset();
    each_.clear();
    out_of_memory_said_ = false;
    if (patterns_.empty())
        return;
    auto set = std::make_unique<Set>(budget_);
    // RE2 numbers patterns in the order they are added, so this loop must follow patterns_ for the
    // indices to agree.
    for (const std::string& p : patterns_) {
        if (set->Add(piece(p), nullptr) < 0)
            return;
    }
    if (set->Compile()) {
        set_ = std::move(set);
        return;
    }
    YLOG(YLogger::WARNING,
         "The {} {} do not compile into one matcher within {} bytes; each pattern is tried in turn", patterns_.size(),
         what_, budget_);
}

bool YPatternSet::any(std::string_view text) const {
    if (patterns_.empty())
        return false;
    if (set_) {
        re2::RE2::Set::ErrorInfo error{};
        if (set_->Match(piece(text), nullptr, &error))
            return true;
        // A false result alone is ambiguous: it means "no match" only without an error, otherwise
        // the patterns must be tried singly.
        if (error.kind == re2::RE2::Set::kNoError)
            return false;
    }
    std::vector<int> found;
    each_matching(text, &found, true);
    return !found.empty();
}

void YPatternSet::matching(std::string_view text, std::vector<int>& indices) const {
    indices.clear();
    if (patterns_.empty())
        return;
    if (set_) {
        re2::RE2::Set::ErrorInfo error{};
        if (set_->Match(piece(text), &indices, &error) || error.kind == re2::RE2::Set::kNoError) {
            // RE2 promises no order for the indices it returns.
            std::sort(indices.begin(), indices.end());
            return;
        }
        // Drops whatever a failed scan left, since each_matching() appends.
        indices.clear();
    }
    each_matching(text, &indices, false);
}

const std::vector<std::unique_ptr<re2::RE2>>& YPatternSet::each() const {
    // An empty each_ means not built yet; compile() empties it so that it is rebuilt from the
    // current patterns.
    if (each_.empty()) {
        each_.reserve(patterns_.size());
        for (const std::string& p : patterns_)
            each_.push_back(std::make_unique<re2::RE2>(piece(p), options(0)));
    }
    return each_;
}

void YPatternSet::each_matching(std::string_view text, std::vector<int>* indices, bool first_only) const {
    // With set_ present, this point is reached only after a failed scan; exchange() lets just the
    // first one log until compile() resets the flag.
    if (set_ && !std::exchange(out_of_memory_said_, true))
        YLOG(YLogger::WARNING, "The matcher of the {} {} ran out of memory; each pattern is tried in turn",
             patterns_.size(), what_);
    const auto& patterns = each();
    for (size_t i = 0; i < patterns.size(); ++i) {
        // A pattern that fails to compile by itself is skipped, and its index is never reported.
        if (patterns[i]->ok() && re2::RE2::FullMatch(piece(text), *patterns[i])) {
            indices->push_back(static_cast<int>(i));
            if (first_only)
                return;
        }
    }
}
