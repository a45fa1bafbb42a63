#pragma once
// The core's object for one PHP request: what every feature needs to know about the request, the
// switch that keeps the hooks quiet, the features' request objects, and the request's four
// messages to the daemon (RequestStart, RINIT DATA, RSHUTDOWN DATA, RequestEnd).
//
// Lifetime of engine values: the request object dies in the extension's deactivate, after the
// engine has destroyed the request's symbol tables and objects. Every engine value that the
// request or a feature holds is therefore released by RSHUTDOWN, never by a destructor.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "YTime.h"
#include "core/norvphp_feature.h"
#include "core/norvphp_contracts.h"

namespace NorvPHP {

class Globals;
class RawPostData;
class RequestHeaders;
class ResponseBody;
class ResponseHeaders;
class SuperGlobals;
// The log texts of one of the request's messages.
struct RequestMessageTexts;

// The request's data collectors, as bits of a mask.
enum Collector : uint8_t {
    COLLECT_REQUEST_HEADERS = 1,
    COLLECT_RAW_POST_DATA = 2,
    COLLECT_SUPER_GLOBALS = 4,
    COLLECT_SUPER_GLOBAL_CHANGES = 8,
    COLLECT_RESPONSE_HEADERS = 16,
    COLLECT_RESPONSE_BODY = 32,
};

class Request {
public:
    // Builds the request objects of the features that are on, in the order of types (the
    // process's feature list unless a test gives its own).
    Request(Globals& globals, uint64_t token, std::span<const FeatureType> types = feature_types());
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // The current traced request for a PHP function; null, with a warning, where there is none.
    static Request* current_or_warn();

    // The features' module start-up and shutdown (toolbar, code tracing, monitoring).
    static bool minit(int type, int module_number);
    static void mshutdown(int type, int module_number);

    bool activate();
    bool rinit(int type, int module_number);
    void rshutdown(int type, int module_number);
    void deactivate();

    // Called by features during their RINIT.
    void init_collectors(uint8_t mask);
    // A feature reports on this request: RINIT DATA and RSHUTDOWN DATA are sent.
    bool send_request_data();

    uint64_t memory_peak_usage() const;
    // memory_limit in bytes (-1: no limit); none when unset or unparsable.
    std::optional<int64_t> memory_limit() const;

    void set_hostname_and_url();
    void collect_traceparent_header();

    bool send_rinit();
    bool send_rinit_data();
    bool send_rshutdown_data();
    bool send_rshutdown();

    Globals& globals() const { return globals_; }
    uint64_t token() const { return token_; }
    YTime::Timestamp start_time() const { return start_time_; }
    const std::string& method() const { return method_; }
    const std::string& host() const { return host_; }
    const std::string& script() const { return script_; }
    const std::string& url() const { return url_; }
    const std::optional<std::string>& traceparent() const { return traceparent_; }
    // The collectors, once a feature named their bits during RINIT; null before.
    SuperGlobals* super_globals() const { return super_globals_.get(); }
    ResponseHeaders* response_headers() const { return response_headers_.get(); }
    RequestHeaders* request_headers() const { return request_headers_.get(); }
    // The request was made over HTTPS.
    bool secure() const { return url_.starts_with("https://"); }
    YTime::Timestamp duration() const { return duration_; }

    // The hooks and features record nothing while this is false. It stays false for HEAD and
    // OPTIONS requests and once the request's RSHUTDOWN is over: modules shut down after ours
    // (the session's save handlers) must not add to a request whose RequestEnd is already queued.
    bool tracing_enabled() const { return tracing_enabled_ && !(flags_ & RSHUTDOWN_DONE); }
    // For features that run PHP code of their own and must not see it.
    void set_tracing_enabled(bool enabled) { tracing_enabled_ = enabled; }

    // The request object of feature class T, for the feature's own PHP functions; null where the
    // feature is off. Features reach each other only through the contracts below.
    template <typename T>
    T* feature() const {
        for (const auto& feature : features_)
            if (auto* found = dynamic_cast<T*>(feature.get()))
                return found;
        return nullptr;
    }

    // Code tracing and the toolbar, as the request and the other features reach them; null where
    // the feature is off. Each feature's request object sets itself here for its lifetime.
    Tracer* tracer() const { return tracer_; }
    void set_tracer(Tracer* tracer) { tracer_ = tracer; }
    const Toolbar* toolbar() const { return toolbar_; }
    void set_toolbar(const Toolbar* toolbar) { toolbar_ = toolbar; }
    // A feature that may ask for a trace during this request says so at its activation; code
    // tracing's RINIT reads it (without it, only "dump_data" makes a trace).
    void expect_trace_requests() { trace_requests_expected_ = true; }
    bool trace_requests_expected() const { return trace_requests_expected_; }

private:
    enum Flag : uint8_t {
        RINIT_ACTIVE = 1,
        DATA_WANTED = 2,
        RSHUTDOWN_DONE = 4,  // RequestEnd queued: nothing more is sent for this request
    };
    // Queues one message built by build(message) through send(stub, token, message).
    void destroy_features();
    template <typename Message, typename Build, typename Send>
    bool send_message(const RequestMessageTexts& texts, Build&& build, Send&& send);

    Globals& globals_;
    uint64_t token_;
    YTime::Timestamp start_time_;
    std::string method_;
    std::string host_;
    std::string script_;
    std::string url_;
    std::optional<std::string> traceparent_;
    bool tracing_enabled_ = true;
    uint8_t collectors_ = 0;
    std::unique_ptr<RequestHeaders> request_headers_;
    std::unique_ptr<RawPostData> raw_post_data_;
    std::unique_ptr<SuperGlobals> super_globals_;
    std::unique_ptr<ResponseBody> response_body_;
    std::unique_ptr<ResponseHeaders> response_headers_;
    YTime::Timer timer_;
    YTime::Timestamp duration_;
    // In the order of the feature list; destroyed in the reverse order.
    std::vector<std::unique_ptr<Feature>> features_;
    Tracer* tracer_ = nullptr;
    const Toolbar* toolbar_ = nullptr;
    bool trace_requests_expected_ = false;
    uint8_t flags_ = 0;
};

}  // namespace NorvPHP
