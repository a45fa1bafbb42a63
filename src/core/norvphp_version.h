#pragma once
// Version numbers of the extension and of the protocols it speaks.
#include <cstdint>

#include "pallix/transport/Client.h"
#include "pallix/version.h"

namespace NorvPHP {

inline constexpr const char* kModuleName = "Pallix";
inline constexpr int kVersionMajor = PALLIX_VERSION_MAJOR;
inline constexpr int kVersionMinor = PALLIX_VERSION_MINOR;
inline constexpr int kVersionPatch = PALLIX_VERSION_PATCH;
inline constexpr const char* kVersion = PALLIX_VERSION;
// The release, a blank and the bracketed build tag: shown by phpinfo() and the start-up banner.
inline constexpr const char* kVersionText = PALLIX_VERSION " (#" PALLIX_BUILD_TAG ")";
// The daemon RPC API version this build speaks (the RPC library's).
inline constexpr uint32_t kRpcApiVersion = pallix::transport::API_VERSION;

}  // namespace NorvPHP
