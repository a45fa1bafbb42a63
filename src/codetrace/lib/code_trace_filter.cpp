#include "codetrace/lib/code_trace_filter.h"

#include <re2/re2.h>

#include "YJson.h"
#include "YLogger.h"

namespace CT {

Filter::Filter(FilterSource& source) : source_(source) {}

Filter::~Filter() = default;

bool Filter::load_filters() {
    patterns_.clear();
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
    RE2::Options options;
    options.set_log_errors(false);
    for (YJson::Value element : document.root().to_array()) {
        if (!element.is_string())
            continue;
        std::string_view text = element.to_string();
        auto pattern = std::make_unique<RE2>(re2::StringPiece(text.data(), text.size()), options);
        if (!pattern->ok()) {
            YLOG(YLogger::WARNING, "Invalid Code Trace function regular expression \"{}\": {}", text,
                 pattern->error());
            continue;
        }
        patterns_.push_back(std::move(pattern));
    }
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
    if (patterns_.empty())
        return false;
    ident = ident.substr(0, ident.find('\0'));
    re2::StringPiece text(ident.data(), ident.size());
    for (const auto& pattern : patterns_) {
        if (RE2::FullMatch(text, *pattern))
            return true;
    }
    return false;
}

}  // namespace CT
