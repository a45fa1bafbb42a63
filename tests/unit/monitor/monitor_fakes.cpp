/*
 * Implements the fakes' recording side: each engine, environment and reporter call appends a line
 * to a journal that the fakes hold by reference. Because the journal is shared, a test can check
 * the order of calls across objects as well as the calls themselves. The fixture publishes rules,
 * activates the book and then filters that journal.
 */
#include "monitor_fakes.h"

namespace monitor_test {

bool FakeRequest::request_trace() {
    journal.push_back("trace");
    return trace_answer;
}

bool FakeRequest::store_event(std::string_view rule_name) {
    journal.push_back("store " + std::string(rule_name));
    return true;
}

// Only monitor/rules has a value, the document last given to push(); other keys read as an empty
// variant.
YVariant FakeEnvironment::config_value(std::string_view name_space, std::string_view key) const {
    return name_space == "monitor" && key == "rules" ? rules : YVariant();
}

// The attempt is recorded even when resets_work makes it fail, so a test can count retries.
bool FakeEnvironment::reset_internal_function_filters() {
    journal.push_back("reset internal filters");
    return resets_work;
}

bool FakeEnvironment::reset_user_function_filters() {
    journal.push_back("reset user filters");
    return resets_work;
}

bool RecordingReporter::activate(Monitor::RequestContext&) {
    journal.push_back("reporter activate");
    return true;
}

void RecordingReporter::reset() { journal.push_back("reporter reset"); }

void RecordingReporter::function_error_event(const Monitor::Rule& rule, Monitor::RequestContext&,
                                             const Monitor::CallInfo&) {
    journal.push_back("report function-error " + rule.name());
}

void RecordingReporter::slow_function_exec_event(const Monitor::Rule& rule,
                                                 Monitor::RequestContext&, const Monitor::CallInfo&) {
    journal.push_back("report slow-function " + rule.name());
}

void RecordingReporter::php_error_event(const Monitor::Rule& rule, Monitor::RequestContext&, int,
                                        std::optional<std::string_view>, unsigned,
                                        std::optional<std::string_view>) {
    journal.push_back("report php-error " + rule.name());
}

void RecordingReporter::slow_request_event(const Monitor::Rule& rule, Monitor::RequestContext&) {
    journal.push_back("report slow-request " + rule.name());
}

void RecordingReporter::high_memory_usage_event(const Monitor::Rule& rule, Monitor::RequestContext&) {
    journal.push_back("report high-memory " + rule.name());
}

bool RecordingReporter::custom_event(const Monitor::Rule& rule, Monitor::RequestContext&,
                                     std::optional<std::string_view>,
                                     std::optional<std::string_view>, int, const _zval_struct*) {
    journal.push_back("report custom " + rule.name());
    return true;
}

bool BookFixture::activate_with(const std::string& json) {
    environment.push(json);
    // The order matters: push() raises the configuration ID first, so that the activation after
    // the reset meets the new rules. The journal is cleared last, to drop the lines those steps
    // wrote.
    book.reset();
    const bool activated = book.activate(request);
    journal.clear();
    return activated;
}

Journal BookFixture::events() const {
    Journal result;
    for (const std::string& line : journal)
        if (line.rfind("report ", 0) == 0 || line.rfind("store ", 0) == 0 || line == "trace")
            result.push_back(line);
    return result;
}

}  // namespace monitor_test
