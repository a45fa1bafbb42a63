/*
 * Wraps a few system calls, converts numbers and Base64, splits command lines, searches
 * directories and looks up processes. A command line is split wholly in its constructor, which
 * leaves either words or an error behind. A directory search starts in scan(), which checks the
 * path from the top down, and goes on in walk(), which calls itself for each subdirectory that
 * passes the same check; refusals go to the callback and do not throw. The process functions read
 * /proc, and both judge a process by its state letter there.
 */
#include "YUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace YUtils {

std::string getHostname() {
    char name[HOST_NAME_MAX + 1];
    if (gethostname(name, sizeof(name)) != 0)
        return {};
    // POSIX leaves open whether a name cut to fit is terminated, so the last byte is set by hand.
    name[HOST_NAME_MAX] = '\0';
    return name;
}

pid_t get_pid() { return getpid(); }

pid_t get_tid() { return gettid(); }

std::string strerror(int error, const char* context) {
    char buffer[256];
    // This is the GNU form, which may return a fixed text and leave the buffer untouched, so the
    // returned pointer is used and not the buffer.
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    if (context == nullptr)
        return text;
    return std::string(context) + ": " + text;
}

// Builds the magnitude unsigned and applies the sign at the end, testing each digit before it is
// added so that nothing overflows on the way.
int64_t to_long(std::string_view text, bool* ok) {
    const auto result = [ok](int64_t value, bool whole) {
        if (ok != nullptr)
            *ok = whole;
        return value;
    };
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i == text.size())
        return result(0, false);
    const bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+')
        ++i;
    // A lone sign must fail here: the digit loop would not run and the end of the text would count
    // as a full match.
    if (i == text.size())
        return result(0, false);
    constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) / 10;  // 922337203685477580
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            break;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // The largest value ends in 7 and the smallest in 8. So 9223372036854775808 saturates at
        // its last digit without a minus sign, while with one it passes as INT64_MIN.
        if (value > kLimit || (value == kLimit && digit > (negative ? 8u : 7u)))
            return result(negative ? INT64_MIN : INT64_MAX, false);
        value = value * 10 + digit;
    }
    // A magnitude of 2^63 has no positive int64_t to negate, so it is mapped to INT64_MIN
    // directly.
    const int64_t signed_value =
        negative ? (value == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(value))
                 : static_cast<int64_t>(value);
    // Text after the digits keeps the number but clears ok: "12ab" gives 12 and false, "ab" gives
    // 0 and false.
    return result(signed_value, i == text.size());
}

std::string base64Encode(const void* data, size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left. The missing ones count as zero bits and the unused characters
    // become '=': "M" gives "TQ==" and "Ma" gives "TWE=".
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

// Strict decoding: a line break, a blank or a '=' out of place makes the whole text fail. An empty
// text is valid and gives an empty string, which differs from no result.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is looked for in the last group only, as one or two '=' at its end. Elsewhere
        // '=' reaches the lookup below, which has no digit for it and fails the text.
        const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        uint32_t v = 0;
        for (size_t j = 0; j < 4 - padding; ++j) {
            const int digit = value(text[i + j]);
            if (digit < 0)
                return std::nullopt;
            // The four digits land at bits 18, 12, 6 and 0, which rebuilds the 24 bits that the
            // encoder took apart.
            v |= uint32_t(digit) << (18 - 6 * j);
        }
        out += char(v >> 16);
        if (padding < 2)
            out += char((v >> 8) & 0xff);
        if (padding < 1)
            out += char(v & 0xff);
    }
    return out;
}

}  // namespace YUtils

namespace YUtils {

// Reads the text once, character by character, with the open quote as its state. Quotes do not end
// a word, so a'b c'd is the single word "ab cd". in_word is kept apart from the word's text so
// that '' still yields an empty word.
CmdLine::CmdLine(std::string_view text) {
    enum class Quote { None, Single, Double } quote = Quote::None;
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Comes before the backslash test because a backslash has no special meaning between
        // single quotes.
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
            // Between double quotes a backslash before any other character is kept: "a\b" stays
            // a\b, while the same text without quotes becomes ab.
            if (quote == Quote::Double && next != '"' && next != '\\' && next != '$' && next != '`')
                word.push_back(c);
            word.push_back(next);
            in_word = true;
            // Steps over the escaped character, so that an escaped quote or blank is never read as
            // a quote or separator.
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
            // A moved-from string has an unspecified content, so it is cleared before the next
            // word uses it.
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
        // No partial result is left: words found before the open quote are dropped too.
        words_.clear();
        return;
    }
    // The last word has no blank after it to close it.
    if (in_word)
        words_.push_back(std::move(word));
    if (words_.empty()) {
        error_ = "Empty command line";
        return;
    }
    success_ = true;
}

}  // namespace YUtils

namespace YUtils {

namespace {

// Deeper trees are cut: a plugin directory is a handful of levels.
constexpr unsigned kMaxDepth = 32;

}  // namespace

// The callback must hold a function, as it is called without a test. Trailing slashes go so that
// joined paths have a single one and the last component is not checked twice; "/" alone stays.
DirectoryScanner::DirectoryScanner(std::string directory, ErrorCallback on_error)
    : directory_(std::move(directory)), on_error_(std::move(on_error)) {
    while (directory_.size() > 1 && directory_.back() == '/')
        directory_.pop_back();
}

// Checks one path and reports the reason when it refuses. With ancestor set, a symbolic link is
// followed and a sticky directory of root is let through; entries found during the walk get
// neither allowance.
bool DirectoryScanner::trusted(const std::string& path, bool ancestor) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        on_error_(strerror(errno, ("Cannot read " + path).c_str()));
        return false;
    }
    if (S_ISLNK(st.st_mode) && !ancestor) {
        on_error_("Skipping " + path + ": a symbolic link");
        return false;
    }
    // For a link in the ancestor path the target's owner and mode count: the link's own mode on
    // Linux grants everyone write access and would always be refused.
    if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
        on_error_(strerror(errno, ("Cannot read " + path).c_str()));
        return false;
    }
    const bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
    const bool shared_writable = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The sticky bit keeps users from renaming or deleting entries that others own, which is why a
    // world-writable directory such as /tmp can pass as an ancestor.
    const bool sticky_root = ancestor && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && st.st_uid == 0;
    if (!owner_ok || (shared_writable && !sticky_root)) {
        on_error_("Skipping " + path + ": owned by another user or writable by others");
        return false;
    }
    return true;
}

// Each call starts with an empty list. For /a/b it checks /a, then /a/b, and stops at the first
// refusal; problems met below the directory are reported but do not change the result.
bool DirectoryScanner::scan(std::string_view file_name, bool recursive) {
    paths_.clear();
    if (directory_.empty()) {
        on_error_("No directory to scan");
        return false;
    }
    // The directory's ancestors, from the root down.
    for (size_t slash = directory_.find('/', 1); slash != std::string::npos; slash = directory_.find('/', slash + 1))
        if (!trusted(directory_.substr(0, slash), true))
            return false;
    // The start directory is checked as an ancestor, so it may itself be a link, unlike the
    // directories below it.
    if (!trusted(directory_, true))
        return false;
    struct stat st {};
    if (::stat(directory_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        on_error_(directory_ + " is not a directory");
        return false;
    }
    walk(directory_, file_name, recursive, 0);
    return true;
}

// Handles one directory: reads its names, takes the matching file, then descends. A directory that
// cannot be opened is reported and the rest of the search goes on.
void DirectoryScanner::walk(const std::string& directory, std::string_view file_name, bool recursive,
                            unsigned depth) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) {
        on_error_(strerror(errno, ("Cannot open directory " + directory).c_str()));
        return;
    }
    // All names are read and the directory closed before descending, so the recursion does not
    // hold one descriptor per level.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    // readdir() gives no fixed order; sorting makes the result the same on each run.
    std::sort(names.begin(), names.end());
    std::vector<std::string> subdirectories;
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        struct stat st {};
        // An entry removed since the names were read is passed over without a message.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        struct stat target {};
        // A link to a directory is queued like a directory in a recursive search, so that its
        // refusal is reported whatever its name is.
        const bool linked_directory = S_ISLNK(st.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        if (S_ISDIR(st.st_mode) || (linked_directory && recursive)) {
            if (recursive)
                subdirectories.push_back(path);  // a link is refused by trusted()
        } else if (name == file_name && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && trusted(path, false)) {
            paths_.push_back(path);
        }
    }
    for (const std::string& path : subdirectories) {
        // The start directory has depth 0, so directories down to depth 31 are read, 32 levels in
        // all.
        if (depth + 1 >= kMaxDepth) {
            on_error_("Skipping " + path + ": deeper than " + std::to_string(kMaxDepth) + " levels");
            continue;
        }
        if (trusted(path, false))
            walk(path, file_name, recursive, depth + 1);
    }
}

}  // namespace YUtils

namespace YUtils {

namespace {

// The state letter and parent of a process, from /proc/PID/stat ("pid (name) S ppid ...": the
// name may hold anything, so the fields are read after its last parenthesis).
bool read_stat(pid_t pid, char& state, pid_t& parent) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat))
        return false;
    const size_t end = stat.rfind(')');
    // In "12 (a b) S 7 ..." the parenthesis is at 7, the state at 9 and the parent's id at 11. A
    // line that ends before the id is refused.
    if (end == std::string::npos || end + 4 >= stat.size())
        return false;
    state = stat[end + 2];
    parent = static_cast<pid_t>(to_long(std::string_view(stat).substr(end + 4, stat.find(' ', end + 4) - end - 4)));
    return true;
}

std::string program_of(const std::string& proc_dir) {
    char path[PATH_MAX];
    // readlink() does not terminate the path, so the string is built from the returned length.
    // Failure gives an empty name.
    const ssize_t length = ::readlink((proc_dir + "/exe").c_str(), path, sizeof(path));
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Zombies ('Z') and processes being reaped ('X') have ended.
bool runs(pid_t pid) {
    // A process whose stat line cannot be read counts as ended, since its /proc entry goes away
    // once it has been waited for.
    char state = 0;
    pid_t parent = 0;
    return read_stat(pid, state, parent) && state != 'Z' && state != 'X';
}

}  // namespace

std::vector<pid_t> running_children() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return children;
    const pid_t self = ::getpid();
    const std::string program = program_of("/proc/self");
    while (const dirent* entry = ::readdir(proc)) {
        bool ok = false;
        // Names in /proc that are not wholly a number, such as "self", clear ok and are skipped.
        const auto pid = static_cast<pid_t>(to_long(entry->d_name, &ok));
        char state = 0;
        pid_t parent = 0;
        if (!ok || pid <= 0 || !read_stat(pid, state, parent) || parent != self || state == 'Z' || state == 'X')
            continue;
        // A program it runs apart (a log pipe, a helper) is not one of its workers.
        const std::string child_program = program_of("/proc/" + std::to_string(pid));
        // A child whose program cannot be read is kept, since nothing shows that it runs another
        // one.
        if (child_program.empty() || child_program == program)
            children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

// Polls every millisecond on the steady clock, so a change of the system time does not move the
// deadline. The processes are tested before the deadline is, so a bound of zero still makes one
// pass. The caller still has to reap its own children.
std::vector<pid_t> wait_for_end(std::vector<pid_t> processes, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        std::erase_if(processes, [](pid_t pid) { return !runs(pid); });
        if (processes.empty() || std::chrono::steady_clock::now() >= deadline)
            return processes;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace YUtils
