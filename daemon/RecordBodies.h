#pragma once
// The request and response bodies in the daemon's record, shown readably. On the wire a request
// body (RINIT DATA's post_data.data) is the base64 of its bytes, or when cut its first bytes
// followed by the cut mark; a response body (RSHUTDOWN DATA's response.body.body) is the base64 of
// its bytes, followed by the cut mark when cut. The record shows the bytes themselves as text
// where they are UTF-8 text, else their base64, the cut mark after either.
#include <string>
#include <string_view>

#include <google/protobuf/message.h>
#include <nlohmann/json.hpp>

namespace pallix::devd {

inline constexpr std::string_view kCutMark = "...cut...";

struct Body {
    std::string bytes;
    bool cut = false;
};

// A body as carried on the wire; a whole one that is not base64 is taken as its bytes.
Body request_body(std::string_view data);
Body response_body(std::string_view body);

struct RecordedBody {
    std::string value;  // the text or the base64, with the cut mark when cut
    bool text = false;
};

// Text when the bytes are UTF-8 without control characters other than tab, line feed and
// carriage return; a cut body may end inside a character, whose first bytes are then left out.
RecordedBody recorded(const Body& body);

// In the record's JSON form of a PhpService notification, replaces the request and response
// bodies by their recorded form and adds "data_encoding" or "body_encoding" ("text" or
// "base64") beside them; other messages stay as they are.
void record_bodies(const google::protobuf::Message& message, nlohmann::ordered_json& json);

}  // namespace pallix::devd
