#pragma once
// Small process and text utilities.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace YUtils {

// The host's name; empty when it cannot be read.
std::string getHostname();
pid_t get_pid();
// The kernel id of the calling thread.
pid_t get_tid();
// The text of an error number; with a context, "context: text".
std::string strerror(int error, const char* context);
// Standard Base64 with padding.
std::string base64Encode(const void* data, size_t size);
// The bytes of standard Base64 text with padding; none when the text is not that.
std::optional<std::string> base64Decode(std::string_view text);
// The decimal number of a text: leading white space, one optional sign, digits. *ok (when given)
// is true only when the whole text was used; a number past the 64-bit range saturates (not ok).
int64_t to_long(std::string_view text, bool* ok = nullptr);

// The processes that this process started and that still run the same program (those that
// ended, waited for or not, are left out).
std::vector<pid_t> running_children();
// Waits until none of the processes runs any more (an ended one counts as gone before it is
// waited for), or until the bound has passed; returns those still running.
std::vector<pid_t> wait_for_end(std::vector<pid_t> processes, std::chrono::milliseconds bound);

// A command line split into words as a POSIX shell splits it, without expansions: blanks
// separate words, single quotes keep everything, double quotes keep everything but the
// backslash escapes of \", \\, \$ and \`, and a backslash outside quotes keeps the next
// character. Unterminated quotes, a trailing backslash and a line without words fail.
class CmdLine {
public:
    explicit CmdLine(std::string_view text);

    bool success() const { return success_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::vector<std::string>& words() const { return words_; }

private:
    bool success_ = false;
    std::optional<std::string> error_;
    std::vector<std::string> words_;
};

// Finds the files of one name under a directory, depth first: a directory's matching file, then
// its subdirectories in name order. Symbolic links are not followed. Only trusted places are searched: a directory or file
// (the directory's own ancestors included) owned by another user than this process's or root, or
// writable by group or others, is skipped with an error (an ancestor owned by root with the
// sticky bit, as /tmp, is trusted).
class DirectoryScanner {
public:
    using ErrorCallback = std::function<void(const std::string& message)>;

    DirectoryScanner(std::string directory, ErrorCallback on_error);

    // False when the directory cannot be searched at all (missing, untrusted); the paths found so
    // far are kept otherwise.
    bool scan(std::string_view file_name, bool recursive);
    const std::vector<std::string>& paths() const { return paths_; }

private:
    bool trusted(const std::string& path, bool ancestor);
    void walk(const std::string& directory, std::string_view file_name, bool recursive, unsigned depth);

    std::string directory_;
    ErrorCallback on_error_;
    std::vector<std::string> paths_;
};

}  // namespace YUtils
