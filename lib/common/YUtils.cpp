#include "YUtils.h"

#include <climits>
#include <cstring>
#include <unistd.h>

namespace YUtils {

std::string getHostname() {
    char name[HOST_NAME_MAX + 1];
    if (gethostname(name, sizeof(name)) != 0)
        return {};
    name[HOST_NAME_MAX] = '\0';
    return name;
}

pid_t get_pid() { return getpid(); }

pid_t get_tid() { return gettid(); }

std::string strerror(int error, const char* context) {
    char buffer[256];
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    if (context == nullptr)
        return text;
    return std::string(context) + ": " + text;
}

std::string base64Encode(const void* data, size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const uint32_t v = (in[i] << 16) | (two ? in[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace YUtils

namespace YUtils {

CmdLine::CmdLine(std::string_view text) {
    enum class Quote { None, Single, Double } quote = Quote::None;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == Quote::Single) {
            if (c == '\'')
                quote = Quote::None;
            else
                word.push_back(c);
            continue;
        }
        if (c == '\\') {
            if (i + 1 == text.size()) {
                error_ = "Trailing backslash in command line";
                return;
            }
            const char next = text[i + 1];
            if (quote == Quote::Double && next != '"' && next != '\\' && next != '$' && next != '`')
                word.push_back(c);
            word.push_back(next);
            in_word = true;
            ++i;
            continue;
        }
        if (quote == Quote::Double) {
            if (c == '"')
                quote = Quote::None;
            else
                word.push_back(c);
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_word)
                words_.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else if (c == '\'' || c == '"') {
            quote = c == '\'' ? Quote::Single : Quote::Double;
            in_word = true;
        } else {
            word.push_back(c);
            in_word = true;
        }
    }
    if (quote != Quote::None) {
        error_ = quote == Quote::Single ? "Unterminated single quote in command line"
                                        : "Unterminated double quote in command line";
        words_.clear();
        return;
    }
    if (in_word)
        words_.push_back(std::move(word));
    if (words_.empty()) {
        error_ = "Empty command line";
        return;
    }
    success_ = true;
}

}  // namespace YUtils
