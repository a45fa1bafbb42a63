#pragma once
// Many regular expressions, each matched against the whole text, answered by one scan of one
// automaton. The automaton's memory budget grows with the patterns' total size, so that tens of
// thousands of patterns still compile into it; when they do not (or the automaton runs out of
// memory on a text), each pattern is tried in turn, which is slower but gives the same answers,
// and the set says so once in the log.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

class YPatternSet {
public:
    // what names the patterns in the log lines ("monitoring function rules").
    explicit YPatternSet(std::string what);
    ~YPatternSet();
    YPatternSet(const YPatternSet&) = delete;
    YPatternSet& operator=(const YPatternSet&) = delete;

    // Adds a pattern under the next index (0, 1, ...); an invalid one is not added: false, with
    // the reason in *error.
    bool add(std::string_view pattern, std::string* error);
    // Builds the automaton; once, after the last add.
    void compile();

    size_t size() const { return patterns_.size(); }
    // True when the patterns compiled into one automaton.
    bool combined() const { return set_ != nullptr; }
    // The budget that compile() gave the automaton.
    size_t memory_budget() const { return budget_; }

    // True when some pattern matches the whole text.
    bool any(std::string_view text) const;
    // The indices of the patterns that match the whole text, in ascending order.
    void matching(std::string_view text, std::vector<int>& indices) const;

private:
    class Set;
    // Each pattern on its own, built the first time it is needed.
    const std::vector<std::unique_ptr<re2::RE2>>& each() const;
    void each_matching(std::string_view text, std::vector<int>* indices, bool first_only) const;

    std::string what_;
    std::vector<std::string> patterns_;
    std::unique_ptr<Set> set_;
    size_t budget_ = 0;
    mutable std::vector<std::unique_ptr<re2::RE2>> each_;
    mutable bool out_of_memory_said_ = false;
};
