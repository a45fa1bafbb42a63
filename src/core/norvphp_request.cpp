/*
 * Carries one PHP request from start to end and reports it to the daemon in two plain messages,
 * with two data messages when a feature wants them. The code needs activate, rinit, rshutdown and
 * deactivate in that order: the first two walk the features in list order, the last two in
 * reverse. During rinit the features name collectors and ask for data, and collectors_ and flags_
 * remember this for the senders. The four messages share send_message, which refuses to send once
 * RSHUTDOWN_DONE is set.
 */
#include "core/norvphp_request.h"

#include <cctype>
#include <ranges>
#include <string_view>
#include <utility>

#include "NorvString.h"
#include "YLogger.h"
#include "YUtils.h"
#include "core/norvphp_globals.h"
#include "core/norvphp_ini.h"
#include "core/norvphp_redact.h"
#include "core/norvphp_request_headers.h"
#include "core/norvphp_response_body.h"
#include "core/norvphp_response_headers.h"
#include "queue/lib/norvphp_rpc_queue.h"
#include "queue/lib/norvphp_rpc_send.h"
#include "core/norvphp_super_globals.h"
#include "pallix/rpc/php/v1/php.pb.h"
#include "pallix/rpc/php/v1/php.rpc.h"
#include "pallix/rpc/Version.h"
#include "engine/php_engine.h"

namespace NorvPHP {

namespace php_v1 = pallix::rpc::php::v1;
using PhpServiceStub = php_v1::AsyncPhpServiceStub<rpc::Queue>;

struct RequestMessageTexts {
    const char* name;
    rpc::SendTexts send;
};

namespace {

constexpr RequestMessageTexts kRInitTexts{
    "RINIT", {"Failed to send RINIT to Pallix daemon: no norv-rpc queue", "Failed to send RINIT to Pallix daemon: {}"}};
constexpr RequestMessageTexts kRInitDataTexts{
    "RINIT DATA",
    {"Failed to send RINIT DATA to Pallix daemon: no norv-rpc queue", "Failed to send RINIT DATA to Pallix daemon: {}"}};
constexpr RequestMessageTexts kRShutdownDataTexts{
    "RSHUTDOWN DATA",
    {"Failed to send RSHUTDOWN DATA to Pallix daemon: no norv-rpc queue",
     "Failed to send RSHUTDOWN DATA to Pallix daemon: {}"}};
constexpr RequestMessageTexts kRShutdownTexts{
    "RSHUTDOWN", {"Failed to send RSHUTDOWN to Pallix daemon: no norv-rpc queue", "Failed to send RSHUTDOWN: {}"}};

// The text of a $_SERVER entry when it is a PHP string.
std::optional<std::string_view> server_string(const ZVal& entry) {
    // Values of other types count as missing and are not converted. The view returned below points
    // into the entry's string and owns nothing.
    if (Z_TYPE_P(entry.get()) != IS_STRING)
        return std::nullopt;
    return std::string_view(Z_STRVAL_P(entry.get()), Z_STRLEN_P(entry.get()));
}

// "off", "OFF", "offline" ... switch HTTPS off; any other string (the empty one too) is on.
bool https_on(std::optional<std::string_view> https) {
    if (!https)
        return false;
    // Keeps the indexing below in range: a text such as "on" or "1" is too short to begin with
    // "off" and counts as on.
    if (https->size() < 3)
        return true;
    constexpr std::string_view off = "off";
    for (size_t i = 0; i < off.size(); ++i)
        if (std::tolower(static_cast<unsigned char>((*https)[i])) != off[i])
            return true;
    return false;
}

void set_timestamp(google::protobuf::Timestamp* timestamp) {
    const YTime::Timestamp now = YTime::now();
    timestamp->set_seconds(now.sec);
    timestamp->set_nanos(now.nsec);
}

}  // namespace

Request::Request(Globals& globals, uint64_t token, std::span<const FeatureType> types)
    : globals_(globals), token_(token), start_time_(YTime::monotonicClock()) {
    // A constructor that throws gets no destructor call, so the features already built are
    // destroyed here, last one first, before the exception goes on.
    try {
        for (const FeatureType& type : types) {
            // A feature that is off gets no object, which is why feature(), tracer() and toolbar()
            // can return null.
            if (!type.enabled())
                continue;
            features_.push_back(type.create(*this));
        }
    } catch (...) {
        destroy_features();
        throw;
    }
}

// The features go in the destructor's body, while all members of the request still exist. Left to
// member destruction, they would go after tracer_ and toolbar_, which are declared later.
Request::~Request() { destroy_features(); }

// Monitoring before code tracing before the toolbar: the reverse of construction.
void Request::destroy_features() {
    // pop_back takes the last feature first; the vector's own clear or destructor promises no such
    // order.
    while (!features_.empty())
        features_.pop_back();
}

Request* Request::current_or_warn() {
    Globals* globals = NORVPHP_G(globals);
    if (!globals) {
        YLOG(YLogger::WARNING, "No NorvPHP globals instance");
        return nullptr;
    }
    Request* request = globals->request();
    if (!request)
        YLOG(YLogger::WARNING, "No NorvPHP request instance");
    return request;
}

// The first feature that fails ends the loop, and those after it are not started.
bool Request::minit(int type, int module_number) {
    for (const FeatureType& feature : feature_types())
        if (!feature.minit(type, module_number))
            return false;
    return true;
}

void Request::mshutdown(int type, int module_number) {
    for (const FeatureType& feature : std::views::reverse(feature_types()))
        feature.mshutdown(type, module_number);
}

bool Request::activate() {
    if (SG(request_info).request_method != nullptr) {
        method_ = SG(request_info).request_method;
        YLOG(YLogger::DEBUG, "Request method: {}", method_);
    }
    // These methods still succeed, but no feature is activated. rinit and rshutdown can still
    // report the request's start and end, while tracing_enabled() answers false.
    if (method_ == "HEAD" || method_ == "OPTIONS") {
        tracing_enabled_ = false;
        YLOG(YLogger::DEBUG, "Tracing disabled for request method {}", method_);
        return true;
    }
    // The first failure leaves the features after it inactive.
    for (const auto& feature : features_) {
        feature->activated_ = feature->activate();
        if (!feature->activated_)
            return false;
    }
    return true;
}

bool Request::rinit(int type, int module_number) {
    // The copies of the super globals that the start read are not kept for the script.
    struct RinitActive {
        // A guard object, so that the early returns below also clear the bit and release the
        // copies. While the bit is set, init_collectors accepts masks and send_request_data leaves
        // the sending to the end of rinit. The release comes after RINIT DATA has been built, as
        // the guard lives until the function returns.
        uint8_t& flags;
        explicit RinitActive(uint8_t& f) : flags(f) { flags |= RINIT_ACTIVE; }
        ~RinitActive() {
            flags &= ~RINIT_ACTIVE;
            SuperGlobals::release_private_copies();
        }
    } rinit_active(flags_);

    // Host, script and URL come first, so that the features' RINIT and the RINIT DATA message find
    // them filled in.
    set_hostname_and_url();
    if (!send_rinit())
        return false;
    collect_traceparent_header();
    for (const auto& feature : features_)
        if (!feature->rinit(type, module_number))
            return false;
    // Waits until each feature has run its RINIT, because any of them may still add collectors or
    // ask for data; one message then carries it all.
    if ((flags_ & DATA_WANTED) && !send_rinit_data())
        return false;
    // Started last here and stopped first in rshutdown, so the duration leaves out the work of
    // both.
    timer_.start();
    return true;
}

void Request::rshutdown(int type, int module_number) {
    duration_ = timer_.stop();
    // For 1 s and 500000000 ns this logs 1 * 1000 + 500 = 1500.000 msec.
    YLOG(YLogger::TRACE, "Request {} took {:.3f} msec", token_,
         duration_.sec * 1000.0 + duration_.nsec / 1000000.0);
    for (const auto& feature : std::views::reverse(features_))
        feature->rshutdown(type, module_number);
    // Tested after the features' RSHUTDOWN: one that first calls send_request_data there has RINIT
    // DATA sent at once, and this message still follows it.
    if (flags_ & DATA_WANTED)
        send_rshutdown_data();
    send_rshutdown();
    // Set only after RequestEnd has gone through send_message, which would otherwise refuse it.
    // From here on tracing_enabled() is false as well.
    flags_ |= RSHUTDOWN_DONE;
}

// The features are deactivated before the collectors are told to finish. A collector exists only
// if a feature named one of its bits, hence the null checks.
void Request::deactivate() {
    for (const auto& feature : std::views::reverse(features_))
        feature->deactivate();
    if (response_body_)
        response_body_->done();
    if (response_headers_)
        response_headers_->done();
    if (super_globals_)
        super_globals_->done();
    if (raw_post_data_)
        raw_post_data_->done();
}

// Notes the collectors that a feature asks for during RINIT.
void Request::init_collectors(uint8_t mask) {
    if (!(flags_ & RINIT_ACTIVE)) {
        YLOG(YLogger::WARNING, "Request to initialize collectors, but RINIT is not active");
        return;
    }
    // Bits add up over the calls: one feature asking for 4 and another for 16 leave 20, and the
    // senders read these bits to decide what goes into a message.
    collectors_ |= mask;
    // Response headers first: the super globals watch the cookies that the response sets.
    if (mask & COLLECT_RESPONSE_HEADERS) {
        if (!response_headers_)
            response_headers_ = std::make_unique<ResponseHeaders>();
        response_headers_->init();
    }
    if (mask & COLLECT_RESPONSE_BODY) {
        if (!response_body_)
            response_body_ = std::make_unique<ResponseBody>();
        response_body_->init();
    }
    if (mask & COLLECT_REQUEST_HEADERS) {
        if (!request_headers_)
            request_headers_ = std::make_unique<RequestHeaders>();
        // Runs again when a second feature names the same bit; for the request headers and the raw
        // post data, init() then returns at once.
        request_headers_->init();
    }
    if (mask & COLLECT_RAW_POST_DATA) {
        if (!raw_post_data_)
            raw_post_data_ = std::make_unique<RawPostData>();
        raw_post_data_->init();
    }
    // One object serves both bits, and the senders tell them apart: mask 8 alone leaves the super
    // globals out of RINIT DATA and puts only their changes into RSHUTDOWN DATA.
    if (mask & (COLLECT_SUPER_GLOBALS | COLLECT_SUPER_GLOBAL_CHANGES)) {
        if (!super_globals_)
            super_globals_ = std::make_unique<SuperGlobals>(*this);
        super_globals_->init();
    }
}

// DATA_WANTED makes repeated calls harmless: only the first can trigger RINIT DATA. During RINIT
// the message is left to the end of rinit, so true means that it is due, not that it was sent;
// after RINIT it is sent right here.
bool Request::send_request_data() {
    if (flags_ & DATA_WANTED)
        return true;
    flags_ |= DATA_WANTED;
    if (flags_ & RINIT_ACTIVE)
        return true;
    return send_rinit_data();
}

uint64_t Request::memory_peak_usage() const {
    const size_t peak = zend_memory_peak_usage(false);
    // A peak of zero gives way to the current usage. The false argument asks for the memory in use
    // by the script, not for all that the allocator has taken from the system.
    return peak != 0 ? peak : zend_memory_usage(false);
}

std::optional<int64_t> Request::memory_limit() const {
    bool exists = false;
    const char* text = zend_ini_string_ex("memory_limit", sizeof("memory_limit") - 1, 0, &exists);
    if (!exists || text == nullptr || *text == '\0')
        return std::nullopt;
    NorvString value(text);
    zend_string* error = nullptr;
    // "128M" gives 128 * 1024 * 1024 = 134217728. A malformed text comes back with an error string
    // that belongs to this function, so it is released before the limit is reported as absent.
    const zend_long limit = zend_ini_parse_quantity(value.get(), &error);
    if (error != nullptr) {
        zend_string_release(error);
        return std::nullopt;
    }
    return limit;
}

void Request::set_hostname_and_url() {
    // The string views taken below point into the strings of these values, so the values are held
    // by name until the end of the function.
    const ZVal https = SuperGlobals::find("_SERVER", "HTTPS");
    const ZVal http_host = SuperGlobals::find("_SERVER", "HTTP_HOST");
    const ZVal server_port = SuperGlobals::find("_SERVER", "SERVER_PORT");
    const ZVal request_uri = SuperGlobals::find("_SERVER", "REQUEST_URI");
    const ZVal php_self = SuperGlobals::find("_SERVER", "PHP_SELF");

    const bool secure = https_on(server_string(https));
    if (auto text = server_string(http_host))
        host_ = *text;
    if (auto text = server_string(php_self))
        script_ = *text;

    // Assigned rather than appended, so a repeated call starts afresh. secure() reads this prefix
    // back, so the scheme must stay at the front of url_.
    url_ = secure ? "https://" : "http://";
    url_ += host_;
    if (host_.find(':') == std::string::npos) {
        url_ += ':';
        if (auto port = server_string(server_port))
            url_ += *port;
        else
            url_ += secure ? "443" : "80";
    }
    if (auto uri = server_string(request_uri))
        url_ += *uri;
}

void Request::collect_traceparent_header() {
    if (auto text = server_string(SuperGlobals::find("_SERVER", "HTTP_TRACEPARENT")))
        traceparent_ = std::string(*text);
}

// Sets the timestamp, lets build fill in the rest, and lets send choose the stub's method. The
// result matters to rinit, which gives up on false; rshutdown goes on regardless.
template <typename Message, typename Build, typename Send>
bool Request::send_message(const RequestMessageTexts& texts, Build&& build, Send&& send) {
    if (flags_ & RSHUTDOWN_DONE) {
        YLOG(YLogger::DEBUG, "Request {} has ended; {} not sent", token_, texts.name);
        return false;
    }
    Message message;
    set_timestamp(message.mutable_timestamp());
    build(message);
    YLOG(YLogger::DEBUG, "Sending {} for local request token {}", texts.name, token_);
    return rpc::send<PhpServiceStub>(texts.send, [&](PhpServiceStub& stub) { return send(stub, token_, message); });
}

bool Request::send_rinit() {
    // Nothing to build: the message holds just the timestamp, and the token ties it to the later
    // messages of the same request.
    return send_message<php_v1::RequestStartRequest>(
        kRInitTexts, [](php_v1::RequestStartRequest&) {},
        [](PhpServiceStub& stub, uint64_t token, const php_v1::RequestStartRequest& message) {
            return stub.RequestStart(token, message);
        });
}

bool Request::send_rinit_data() {
    return send_message<php_v1::NotifyRequest>(
        kRInitDataTexts,
        [this](php_v1::NotifyRequest& message) {
            php_v1::RInitData* data = message.mutable_rinit_data();
            php_v1::Info* info = data->mutable_info();
            info->set_pid(static_cast<uint32_t>(YUtils::get_pid()));
            pallix::rpc::fill_version_info(*info->mutable_php_version(),
                                           {PHP_MAJOR_VERSION, PHP_MINOR_VERSION, PHP_RELEASE_VERSION},
                                           PHP_API_VERSION);
            if (const auto& node = Globals::node_name())
                info->set_node_name(*node);
            php_v1::Request* request = data->mutable_request();
            request->set_method(method_);
            // Scrubs the copy in the message; url_ itself stays unchanged for callers of url().
            request->set_url(request_scrubber().url(url_));
            if (request_headers_ && (collectors_ & COLLECT_REQUEST_HEADERS))
                request_headers_->to_protobuf(*request->mutable_headers());
            if (raw_post_data_ && (collectors_ & COLLECT_RAW_POST_DATA))
                raw_post_data_->to_protobuf(*request->mutable_post_data());
            // A request that is not traced, such as a HEAD request, carries no token even if the
            // toolbar was granted one.
            if (toolbar_ != nullptr && tracing_enabled())
                if (const std::string* token = toolbar_->granted_token())
                    request->set_toolbar_token(*token);
            if (traceparent_)
                request->set_traceparent(*traceparent_);
            if (super_globals_ && (collectors_ & COLLECT_SUPER_GLOBALS))
                super_globals_->to_protobuf(*data->mutable_super_globals());
        },
        [](PhpServiceStub& stub, uint64_t token, const php_v1::NotifyRequest& message) {
            return stub.Notify(token, message);
        });
}

bool Request::send_rshutdown_data() {
    return send_message<php_v1::NotifyRequest>(
        kRShutdownDataTexts,
        [this](php_v1::NotifyRequest& message) {
            php_v1::RShutdownData* data = message.mutable_rshutdown_data();
            // Relies on rshutdown having stopped the timer into duration_ before this call.
            data->mutable_duration()->set_seconds(duration_.sec);
            data->mutable_duration()->set_nanos(duration_.nsec);
            data->mutable_response()->set_status_code(
                static_cast<uint32_t>(SG(sapi_headers).http_response_code));
            php_v1::Memory* memory = data->mutable_memory();
            memory->set_usage(zend_memory_usage(false));
            memory->set_peak(memory_peak_usage());
            // Without a usable setting the field stays unset; a limit of -1 is passed on like any
            // other.
            if (auto limit = memory_limit())
                memory->set_limit(*limit);
            // Needs no test of collectors_, because this object is created only when its own bit
            // is named.
            if (response_headers_)
                response_headers_->to_protobuf(*data->mutable_response()->mutable_headers());
            // The second argument is null when a feature asked for the body but none asked for the
            // response headers.
            if (response_body_ && (collectors_ & COLLECT_RESPONSE_BODY))
                response_body_->to_protobuf(*data->mutable_response()->mutable_body(), response_headers_.get());
            if (super_globals_ && (collectors_ & COLLECT_SUPER_GLOBAL_CHANGES))
                super_globals_->changes_to_protobuf(*data->mutable_super_global_changes());
        },
        [](PhpServiceStub& stub, uint64_t token, const php_v1::NotifyRequest& message) {
            return stub.Notify(token, message);
        });
}

bool Request::send_rshutdown() {
    return send_message<php_v1::RequestEndRequest>(
        kRShutdownTexts, [](php_v1::RequestEndRequest&) {},
        [](PhpServiceStub& stub, uint64_t token, const php_v1::RequestEndRequest& message) {
            return stub.RequestEnd(token, message);
        });
}

}  // namespace NorvPHP
