#pragma once
// The program's exception: a message (what()), an optional further text and an integer code.
#include <stdexcept>
#include <string>
#include <utility>

class YException : public std::runtime_error {
public:
    explicit YException(const std::string& message, std::string text = {}, int code = 0)
        : std::runtime_error(message), text_(std::move(text)), code_(code) {}

    const std::string& text() const { return text_; }
    int code() const { return code_; }

private:
    std::string text_;
    int code_;
};
