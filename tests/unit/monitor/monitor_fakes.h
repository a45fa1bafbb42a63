#pragma once
// Stand-ins for what the rules and the rule book see of the engine, the configuration store and
// the reporter; every visible effect is written into one shared journal, in order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/lib/monitor_rulebook.h"

namespace monitor_test {

using Journal = std::vector<std::string>;

struct FakeFunction : Monitor::FunctionInfo {
    std::string ident_text = "strlen";
    bool internal = true;
    YTime::Timestamp time{};

    FakeFunction() = default;
    FakeFunction(std::string ident, YTime::Timestamp t = {}) : ident_text(std::move(ident)), time(t) {}
    bool is_internal() const override { return internal; }
    std::string_view ident() const override { return ident_text; }
    std::string_view full_name() const override { return ident_text; }
    YTime::Timestamp execution_time() const override { return time; }
};

struct FakeCall : Monitor::CallInfo {
    const FakeFunction& fn;
    bool returned_false_value;
    FakeCall(const FakeFunction& f, bool is_false) : fn(f), returned_false_value(is_false) {}
    const Monitor::FunctionInfo& function() const override { return fn; }
    bool returned_false() const override { return returned_false_value; }
};

struct FakeRequest : Monitor::RequestContext {
    Journal& journal;
    int32_t app = -1;
    YTime::Timestamp time{};
    uint64_t peak = 0;
    bool trace_answer = true;

    explicit FakeRequest(Journal& j) : journal(j) {}
    int32_t app_id() const override { return app; }
    YTime::Timestamp duration() const override { return time; }
    uint64_t memory_peak_usage() const override { return peak; }
    bool request_trace() override;
    bool store_event(std::string_view rule_name) override;
};

struct FakeEnvironment : Monitor::Environment {
    Journal& journal;
    uint32_t id = 0;
    YVariant rules;
    bool resets_work = true;

    explicit FakeEnvironment(Journal& j) : journal(j) {}
    // Publishes a rule document under a new configuration ID.
    void push(const std::string& json) {
        ++id;
        rules = YVariant::createJson(json);
    }
    uint32_t config_id() const override { return id; }
    YVariant config_value(std::string_view name_space, std::string_view key) const override;
    bool reset_internal_function_filters() override;
    bool reset_user_function_filters() override;
};

// Records "report <event> <rule name>" for every event.
struct RecordingReporter : Monitor::EventReporter {
    Journal& journal;
    explicit RecordingReporter(Journal& j) : journal(j) {}
    bool activate(Monitor::RequestContext&) override;
    void reset() override;
    void function_error_event(const Monitor::Rule& rule, Monitor::RequestContext&,
                              const Monitor::CallInfo&) override;
    void slow_function_exec_event(const Monitor::Rule& rule, Monitor::RequestContext&,
                                  const Monitor::CallInfo&) override;
    void php_error_event(const Monitor::Rule& rule, Monitor::RequestContext&, int,
                         std::optional<std::string_view>, unsigned,
                         std::optional<std::string_view>) override;
    void slow_request_event(const Monitor::Rule& rule, Monitor::RequestContext&) override;
    void high_memory_usage_event(const Monitor::Rule& rule, Monitor::RequestContext&) override;
    bool custom_event(const Monitor::Rule& rule, Monitor::RequestContext&,
                      std::optional<std::string_view>, std::optional<std::string_view>, int,
                      const _zval_struct*) override;
};

// A rule book over the fakes, with the journal's lines kept apart from setup noise.
struct BookFixture {
    Journal journal;
    FakeEnvironment environment{journal};
    FakeRequest request{journal};
    Monitor::RuleBook book{environment, std::make_unique<RecordingReporter>(journal)};

    // Pushes the document and activates a request on it; the journal starts empty afterwards.
    bool activate_with(const std::string& json);
    // The reports and code-trace calls only.
    Journal events() const;
};

}  // namespace monitor_test
