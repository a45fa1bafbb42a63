/*
 * Turns a JSON array of regular expressions from the configuration into one compiled pattern set
 * and matches function identifiers against it. activate() compares configuration IDs, reloads only
 * on a change and then has the execution hook filter the internal functions again, so the hook
 * meets the new patterns. function_match() asks the set that the last load left.
 */
#include "codetrace/lib/code_trace_filter.h"

#include "YJson.h"
#include "YLogger.h"

namespace CT {

Filter::Filter(FilterSource& source) : source_(source) {}

Filter::~Filter() = default;

bool Filter::load_filters() {
    patterns_ = std::make_unique<YPatternSet>("code-trace function patterns");
    // Verdicts cached before this load stop counting: slot value 13 (generation 3, match) is no
    // longer accepted at generation 4.
    ++generation_;
    // Taken before the value is read: a value that fails to load is not retried until the ID
    // changes again.
    config_id_ = source_.config_id();
    YVariant value = source_.config_value("codetracing", "functions");
    if (value.type() != YVariant::Type::Json) {
        YLOG(YLogger::INFO, "The codetracing.functions conf value is missing or invalid");
        return true;
    }
    YJson::Document document(value.getJson());
    if (!document.valid() || !document.root().is_array()) {
        YLOG(YLogger::ERROR, "Invalid codetracing.functions JSON document");
        return false;
    }
    size_t invalid = 0;
    for (YJson::Value element : document.root().to_array()) {
        if (!element.is_string())
            continue;
        std::string_view text = element.to_string();
        std::string error;
        // Only the first bad pattern is logged with its error; with three bad ones, a second
        // warning gives the count 3.
        if (!patterns_->add(text, &error) && invalid++ == 0)
            YLOG(YLogger::WARNING, "Invalid Code Trace function regular expression \"{}\": {}", text, error);
    }
    if (invalid > 1)
        YLOG(YLogger::WARNING, "{} Code Trace function regular expressions are invalid and ignored", invalid);
    patterns_->compile();
    YLOG(YLogger::INFO, "Loaded Code Tracing functions with CONF ID {}", config_id_);
    return true;
}

bool Filter::activate() {
    if (config_id_ == source_.config_id())
        return true;
    YLOG(YLogger::DEBUG, "Configuration changed; re-loading Code Tracing functions");
    if (!load_filters())
        return false;
    if (!source_.reset_internal_function_filters())
        YLOG(YLogger::WARNING, "Failed to reset PHP internal functions filter");
    return true;
}

bool Filter::function_match(std::string_view ident) const {
    // Before the first load there is no set and nothing matches. The identifier is cut at its
    // first NUL byte; without one, find returns npos and substr keeps it whole.
    return patterns_ && patterns_->any(ident.substr(0, ident.find('\0')));
}

}  // namespace CT
