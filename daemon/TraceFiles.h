#pragma once
// Uploaded code traces as files: for each trace NAME.header.json (the header, protobuf's JSON
// form), NAME.trace (the trace's bytes), NAME.adddata (its additional data) and NAME.txt (the
// readable form). The daemon writes them; the trace printer reads them back.
#include <cstdint>
#include <string>

#include "pallix/rpc/codetrace/v1/codetrace.pb.h"

namespace pallix::devd {

struct StoredTrace {
    rpc::codetrace::v1::Header header;
    std::string trace;
    std::string add_data;
};

// The readable form: a summary line of the header, then one line per record.
std::string readable_trace(const StoredTrace& stored);

// Writes the four files of a trace as `stem` plus their suffixes; each appears whole (written
// aside, then renamed). False with a reason in `error` when a file cannot be written.
bool write_trace_files(const std::string& stem, const StoredTrace& stored, std::string& error);

// Reads a stored trace from the stem or from any of its files' paths.
bool read_trace_files(const std::string& path, StoredTrace& stored, std::string& error);

}  // namespace pallix::devd
