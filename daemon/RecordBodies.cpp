/*
 * Turns the bodies in a notification's JSON record into readable form. The body is taken from the
 * protobuf message, decoded into plain bytes plus a cut flag, classified as text or binary by a
 * strict UTF-8 scan, and written over the matching JSON field with its encoding beside it.
 */
#include "RecordBodies.h"

#include "YUtils.h"
#include "pallix/rpc/php/v1/php.pb.h"

namespace pallix::devd {

namespace {

// Shortens only the caller's view. It has to run before base64 decoding, since the mark is not
// part of the encoded data.
bool strip_cut_mark(std::string_view& text) {
    if (!text.ends_with(kCutMark))
        return false;
    text.remove_suffix(kCutMark.size());
    return true;
}

// The length of the UTF-8 sequence that starts with lead; 0 for a byte that starts none.
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    // The bytes 0xc0 and 0xc1 could only start overlong forms, so they start nothing here, like
    // the continuation bytes 0x80 to 0xbf.
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// The length of the text prefix of bytes: all of it when it is text, the part before an
// incomplete last character when incomplete_end allows one; npos when it is not text.
size_t text_length(std::string_view bytes, bool incomplete_end) {
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        const size_t length = sequence_length(lead);
        if (length == 0 || (length == 1 && lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') ||
            lead == 0x7f)
            return std::string_view::npos;
        // For "ab" followed by e2 82, the lead at index 2 needs 3 bytes and 5 exceeds 4, so a cut
        // body yields 2 and a whole one is not text.
        if (i + length > bytes.size())
            return incomplete_end ? i : std::string_view::npos;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80)
                return std::string_view::npos;
        }
        // Overlong three- and four-byte forms, surrogates and code points past U+10FFFF.
        const auto second = length > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        // The second byte alone decides these: e0 80 would be overlong, ed a0 starts surrogate
        // U+D800, and f4 90 starts U+110000.
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) || (lead == 0xf0 && second < 0x90) ||
            (lead == 0xf4 && second >= 0x90))
            return std::string_view::npos;
        i += length;
    }
    return bytes.size();
}

void record_body(nlohmann::ordered_json& holder, const char* field, const Body& body) {
    if (!holder.is_object() || !holder.contains(field))
        return;
    const RecordedBody shown = recorded(body);
    holder[field] = shown.value;
    holder[std::string(field) + "_encoding"] = shown.text ? "text" : "base64";
}

// Returns null at the first missing step. The check comes before operator[], which would otherwise
// add the missing key to the record.
nlohmann::ordered_json* find(nlohmann::ordered_json& json, std::initializer_list<const char*> path) {
    nlohmann::ordered_json* at = &json;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key))
            return nullptr;
        at = &(*at)[key];
    }
    return at;
}

}  // namespace

// A cut request body already holds raw bytes and is not decoded, whereas response_body() decodes
// what is left after removing the mark.
Body request_body(std::string_view data) {
    if (strip_cut_mark(data))
        return {std::string(data), true};
    std::optional<std::string> bytes = YUtils::base64Decode(data);
    return {bytes ? std::move(*bytes) : std::string(data), false};
}

Body response_body(std::string_view body) {
    const bool cut = strip_cut_mark(body);
    std::optional<std::string> bytes = YUtils::base64Decode(body);
    return {bytes ? std::move(*bytes) : std::string(body), cut};
}

RecordedBody recorded(const Body& body) {
    RecordedBody shown;
    const size_t length = text_length(body.bytes, body.cut);
    shown.text = length != std::string_view::npos;
    // The length only trims an unfinished last character from text; base64 covers all the bytes.
    // An empty body counts as text.
    shown.value = shown.text ? body.bytes.substr(0, length) : YUtils::base64Encode(body.bytes.data(), body.bytes.size());
    if (body.cut)
        shown.value += kCutMark;
    return shown;
}

// Messages of other types fail the cast and leave the JSON untouched.
void record_bodies(const google::protobuf::Message& message, nlohmann::ordered_json& json) {
    const auto* notify = dynamic_cast<const rpc::php::v1::NotifyRequest*>(&message);
    if (notify == nullptr)
        return;
    if (notify->has_rinit_data())
        if (auto* post_data = find(json, {"rinit_data", "request", "post_data"}))
            record_body(*post_data, "data", request_body(notify->rinit_data().request().post_data().data()));
    if (notify->has_rshutdown_data())
        if (auto* body = find(json, {"rshutdown_data", "response", "body"}))
            record_body(*body, "body", response_body(notify->rshutdown_data().response().body().body()));
}

}  // namespace pallix::devd
