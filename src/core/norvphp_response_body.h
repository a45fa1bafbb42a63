#pragma once
// The response body collector: an output handler under the script's output that keeps a copy of
// the body's first kCarriedBodyLimit bytes (outside request memory) for RSHUTDOWN DATA, and passes
// every byte on unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pallix::rpc::php::v1 {
class ResponseBody;
}

namespace NorvPHP {

class ResponseHeaders;

class ResponseBody {
public:
    ResponseBody();
    ~ResponseBody();
    ResponseBody(const ResponseBody&) = delete;
    ResponseBody& operator=(const ResponseBody&) = delete;

    // Starts the output handler once; true in every case (a failure is logged).
    bool init();
    void append(std::string_view data);
    // Nothing for an empty body. The body is base64; a cut one is followed by "...cut...".
    void to_protobuf(pallix::rpc::php::v1::ResponseBody& out, const ResponseHeaders* headers) const;
    void done() {}

    static void output_handler(char* output, size_t output_len, char** handled_output, size_t* handled_output_len,
                               int mode);

private:
    bool initialised_ = false;
    bool cut_ = false;
    std::string body_;
};

// A Content-Length value: optional leading blanks, one optional '+', decimal digits to the end,
// at most 2^64-1; none otherwise.
std::optional<uint64_t> parse_content_length(std::string_view value);

}  // namespace NorvPHP
