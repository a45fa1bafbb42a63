#pragma once
// Small process and text utilities.
#include <cstddef>
#include <string>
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

}  // namespace YUtils
