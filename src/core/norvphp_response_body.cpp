/*
 * Keeps a bounded copy of what the script prints and turns it into the report's body message.
 * init() hooks output_handler into the engine's output; the engine calls it without an object, so
 * it reaches the collector through g_current, and append() takes each chunk. to_protobuf() encodes
 * the copy and asks the response headers collector for type and length.
 */
#include "core/norvphp_response_body.h"

#include <algorithm>
#include <limits>

#include "YLogger.h"
#include "YUtils.h"
#include "core/norvphp_request_headers.h"
#include "core/norvphp_response_headers.h"
#include "engine/php_engine.h"
#include "engine/norvphp_firewall.h"
#include "pallix/rpc/php/v1/php.pb.h"

namespace NorvPHP {

namespace {

constexpr std::string_view kHandlerName = "NorvPHP OH";
// Cleanable, flushable, removable.
constexpr int kHandlerFlags = 0x70;
// Every write goes through at once: the handler never holds back output that the script could
// clean or that the client waits for.
constexpr size_t kPassThroughChunk = 1;

ResponseBody* g_current = nullptr;

}  // namespace

ResponseBody::ResponseBody() { g_current = this; }

ResponseBody::~ResponseBody() {
    // A newer collector may have taken the slot since; it must stay hooked when an older one goes.
    if (g_current == this)
        g_current = nullptr;
}

bool ResponseBody::init() {
    if (initialised_)
        return true;
    // Set before the start is tried, so a failed start is not repeated.
    initialised_ = true;
    if (php_output_start_internal(kHandlerName.data(), kHandlerName.size(), output_handler, kPassThroughChunk,
                                  kHandlerFlags) == SUCCESS)
        YLOG(YLogger::DEBUG, "Started NorvPHP output handler");
    else
        YLOG(YLogger::WARNING, "Failed to start NorvPHP output handler");
    return true;
}

void ResponseBody::append(std::string_view data) {
    if (cut_ || data.empty())
        return;
    // body_ never grows past the limit, so this cannot wrap. With 1048570 bytes held, room is 6: a
    // 10-byte chunk adds 6 and sets cut_. A chunk that fits exactly leaves cut_ false until more
    // output comes.
    const size_t room = kCarriedBodyLimit - body_.size();
    if (data.size() > room)
        cut_ = true;
    body_.append(data.substr(0, std::min(room, data.size())));
}

void ResponseBody::output_handler(char* output, size_t output_len, char** handled_output,
                                  size_t* handled_output_len, int) {
    *handled_output = nullptr;  // the engine passes the chunk on unchanged
    *handled_output_len = 0;
    if (g_current != nullptr && output_len > 0)
        firewall("Response body", [&] { g_current->append({output, output_len}); });
}

void ResponseBody::to_protobuf(pallix::rpc::php::v1::ResponseBody& out, const ResponseHeaders* headers) const {
    if (body_.empty())
        return;
    std::string body = YUtils::base64Encode(body_.data(), body_.size());
    // Added after the encoding: '.' is no base64 character, so the marker cannot be mistaken for
    // data.
    if (cut_)
        body += kCutMarker;
    out.set_body(std::move(body));
    if (headers == nullptr)
        return;
    if (const std::string* type = headers->find("content-type"))
        out.set_content_type(*type);
    if (const std::string* length = headers->find("content-length"))
        if (auto value = parse_content_length(*length))
            out.set_content_length(static_cast<int32_t>(static_cast<uint32_t>(*value)));
}

std::optional<uint64_t> parse_content_length(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n' || value[i] == '\v' ||
                                value[i] == '\f' || value[i] == '\r'))
        ++i;
    if (i < value.size() && value[i] == '+')
        ++i;
    if (i == value.size())
        return std::nullopt;
    uint64_t number = 0;
    for (; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(value[i] - '0');
        // Tested before multiplying, as the product could wrap. After 1844674407370955161 a final
        // 5 still passes and gives 2^64-1; a final 6 is refused.
        if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

}  // namespace NorvPHP
