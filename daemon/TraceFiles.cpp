/*
 * Saves a code trace as a group of files sharing one stem and loads it back from that stem or any
 * of the file names. Writing goes through a temporary file for each one; reading needs the header,
 * trace and additional data but not the readable text, which is derived from them.
 */
#include "TraceFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include "codetrace/lib/code_trace_print.h"

namespace pallix::devd {

namespace {

constexpr const char* SUFFIXES[] = {".header.json", ".trace", ".adddata", ".txt"};

// Turns "/t/a.adddata" into "/t/a". A path with no known suffix, or made up of nothing but a
// suffix, is returned unchanged and taken as the stem.
std::string stem_of(const std::string& path) {
    for (const char* suffix : SUFFIXES) {
        size_t n = std::strlen(suffix);
        if (path.size() > n && path.compare(path.size() - n, n, suffix) == 0)
            return path.substr(0, path.size() - n);
    }
    return path;
}

// Writes beside the target and renames over it, so a reader does not meet a half-written file
// under the final name.
bool write_file(const std::string& path, const std::string& bytes, std::string& error) {
    std::string aside = path + ".part";
    FILE* f = std::fopen(aside.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, which is why ok comes last. Buffered data may
    // reach the disk only at this point, so a failed close counts as a failed write.
    ok = f != nullptr && std::fclose(f) == 0 && ok;
    if (ok && std::rename(aside.c_str(), path.c_str()) == 0)
        return true;
    // The message is built before the cleanup, because remove() may change errno.
    error = fmt::format("cannot write '{}': {}", path, std::strerror(errno));
    std::remove(aside.c_str());
    return false;
}

bool read_file(const std::string& path, std::string& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = fmt::format("cannot read '{}': {}", path, std::strerror(errno));
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

const char* reason_name(rpc::codetrace::v1::Reason reason) {
    switch (reason) {
    case rpc::codetrace::v1::REASON_USER:
        return "user";
    case rpc::codetrace::v1::REASON_EVENT:
        return "event";
    case rpc::codetrace::v1::REASON_REQUEST:
        return "request";
    default:
        return "unknown";
    }
}

}  // namespace

std::string readable_trace(const StoredTrace& s) {
    const rpc::codetrace::v1::Header& h = s.header;
    std::string out = fmt::format(
        "Code trace, reason {}: {} bytes at {:#x}, additional data {} bytes at {:#x}, flags {}\n",
        reason_name(h.request().reason()), s.trace.size(), h.trace_base(), s.add_data.size(), h.add_data_base(),
        h.flags());
    // The input only borrows the bytes of s, so the trace must stay alive and unchanged until
    // print_trace returns.
    CT::TraceInput input;
    input.trace = reinterpret_cast<const uint8_t*>(s.trace.data());
    input.trace_size = s.trace.size();
    input.trace_base = h.trace_base();
    input.add_data = reinterpret_cast<const uint8_t*>(s.add_data.data());
    input.add_data_size = s.add_data.size();
    input.add_data_base = h.add_data_base();
    input.flags = h.flags();
    CT::print_trace(input, out);
    return out;
}

bool write_trace_files(const std::string& stem, const StoredTrace& s, std::string& error) {
    google::protobuf::util::JsonPrintOptions options;
    options.preserve_proto_field_names = true;
    // Fields with zero values are printed too, so the header file shows, for instance, flags of 0
    // instead of leaving them out.
    options.always_print_primitive_fields = true;
    std::string header;
    if (!google::protobuf::util::MessageToJsonString(s.header, &header, options).ok()) {
        error = "cannot encode the header";
        return false;
    }
    // Stops at the first failure, with its reason in error; files of the trace already renamed
    // into place stay there.
    return write_file(stem + ".header.json", header + "\n", error) && write_file(stem + ".trace", s.trace, error) &&
           write_file(stem + ".adddata", s.add_data, error) && write_file(stem + ".txt", readable_trace(s), error);
}

// On failure s may already be partly filled, so callers should use it only after true.
bool read_trace_files(const std::string& path, StoredTrace& s, std::string& error) {
    std::string stem = stem_of(path);
    std::string header;
    if (!read_file(stem + ".header.json", header, error) || !read_file(stem + ".trace", s.trace, error) ||
        !read_file(stem + ".adddata", s.add_data, error))
        return false;
    if (!google::protobuf::util::JsonStringToMessage(header, &s.header).ok()) {
        error = fmt::format("'{}.header.json' is not a trace header", stem);
        return false;
    }
    return true;
}

}  // namespace pallix::devd
