// The request and response bodies in the daemon's record: the bytes as text where they are text,
// else their base64, a cut body's mark kept, whatever form each is carried in.
#include "RecordBodies.h"

#include <gtest/gtest.h>

#include <string>

#include "YUtils.h"
#include "pallix/rpc/php/v1/php.pb.h"

namespace {

using pallix::devd::kCutMark;

// The length goes along with the pointer, so a body with a zero byte in it is encoded whole.
std::string base64(std::string_view bytes) { return YUtils::base64Encode(bytes.data(), bytes.size()); }

// Text here means valid UTF-8 whose only control characters are such as tab, CR and LF. A zero
// byte, 0x01 or 0x07 sends the whole body to base64, though each is valid UTF-8.
TEST(RecordBodies, TextIsShownAsItIsAndOtherBytesAsBase64) {
    struct Case {
        std::string bytes;
        bool cut;
        std::string shown;
        bool text;
    };
    // Three bytes make one character, so substr(0, 2) leaves it unfinished. With the cut flag the
    // two stray bytes are dropped and "a" plus the mark remains text; without it the same bytes
    // count as binary.
    const std::string euro = "\xe2\x82\xac";
    const Case cases[] = {
        {"a=1&b=2\r\n\tend", false, "a=1&b=2\r\n\tend", true},
        {"gr" + euro + "n", false, "gr" + euro + "n", true},
        {"", false, "", true},
        {"a" + euro.substr(0, 2), true, "a" + std::string(kCutMark), true},  // cut inside a character
        {"a" + euro.substr(0, 2), false, base64("a" + euro.substr(0, 2)), false},
        {std::string("PNG\0\x01", 5), false, base64(std::string("PNG\0\x01", 5)), false},
        {"\xff\xfe" "ab", true, base64("\xff\xfe" "ab") + std::string(kCutMark), false},
        {"\xc0\xaf", false, base64("\xc0\xaf"), false},                      // an overlong '/'
        {"\xed\xa0\x80", false, base64("\xed\xa0\x80"), false},              // a surrogate
        {"bell\x07", false, base64("bell\x07"), false},
    };
    for (const Case& c : cases) {
        const pallix::devd::RecordedBody shown = pallix::devd::recorded({c.bytes, c.cut});
        EXPECT_EQ(shown.value, c.shown) << c.shown;
        EXPECT_EQ(shown.text, c.text) << c.shown;
    }
}

TEST(RecordBodies, RecordShowsBothBodiesOfTheirNotifications) {
    const std::string big(32, 'y');
    pallix::rpc::php::v1::NotifyRequest rinit;
    // Thirty-two 'y' are also well-formed base64 for 24 bytes, yet the body must stay the text it
    // is.
    rinit.mutable_rinit_data()->mutable_request()->mutable_post_data()->set_data(big + std::string(kCutMark));
    // The placeholder shows that the value is replaced from the message, not taken over from the
    // JSON.
    nlohmann::ordered_json json = {{"rinit_data", {{"request", {{"post_data", {{"data", "as the wire gave it"}}}}}}}};
    pallix::devd::record_bodies(rinit, json);
    EXPECT_EQ(json["rinit_data"]["request"]["post_data"]["data"], big + std::string(kCutMark));
    EXPECT_EQ(json["rinit_data"]["request"]["post_data"]["data_encoding"], "text");

    // This text arrives as base64 and must come out decoded.
    rinit.mutable_rinit_data()->mutable_request()->mutable_post_data()->set_data(base64("{\"a\": 1}"));
    pallix::devd::record_bodies(rinit, json);
    EXPECT_EQ(json["rinit_data"]["request"]["post_data"]["data"], "{\"a\": 1}");

    pallix::rpc::php::v1::NotifyRequest rshutdown;
    // The explicit length is needed because the literal begins with a zero byte.
    const std::string binary("\0\xff", 2);
    // The mark follows the base64 and is no part of it, so it has to be set aside for decoding and
    // put back.
    rshutdown.mutable_rshutdown_data()->mutable_response()->mutable_body()->set_body(base64(binary) +
                                                                                      std::string(kCutMark));
    json = {{"rshutdown_data", {{"response", {{"body", {{"body", "as the wire gave it"}}}}}}}};
    pallix::devd::record_bodies(rshutdown, json);
    EXPECT_EQ(json["rshutdown_data"]["response"]["body"]["body"], base64(binary) + std::string(kCutMark));
    EXPECT_EQ(json["rshutdown_data"]["response"]["body"]["body_encoding"], "base64");

    // A message without a body keeps its form.
    pallix::rpc::php::v1::NotifyRequest empty;
    // The mutable call alone marks the shutdown data as present, with no response inside.
    empty.mutable_rshutdown_data();
    json = {{"rshutdown_data", {{"duration", "0s"}}}};
    const nlohmann::ordered_json before = json;
    pallix::devd::record_bodies(empty, json);
    EXPECT_EQ(json, before);
}

}  // namespace
