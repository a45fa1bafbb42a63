/*
 * Turns the configuration file's JSON text into the protobuf values the daemon pushes, and notices
 * when the file has changed. refresh compares the file's stamp, parses into a local message and
 * replaces the held values only on success, while renew raises the held CONF ID without reading
 * the file. Both count the generation up, which tells a caller that there is something new to
 * send.
 */
#include "ConfigFile.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "YLogger.h"

namespace pallix::devd {

using nlohmann::json;
using rpc::config::v1::Value;

namespace {

// A JSON value of the wrong kind makes get throw, and the catch turns that into the error text.
// Numbers convert among themselves: 2.7 as int is stored as 2, while the string "2" is refused.
std::optional<std::string> set_typed(Value& out, const std::string& type, const json& v) {
    try {
        if (type == "bool")
            out.set_bool_value(v.get<bool>());
        else if (type == "int")
            out.set_int_value(v.get<int64_t>());
        else if (type == "uint")
            out.set_uint_value(v.get<uint64_t>());
        else if (type == "double")
            out.set_double_value(v.get<double>());
        else if (type == "string")
            out.set_string_value(v.get<std::string>());
        else if (type == "json")
            out.set_json_value(v.is_string() ? v.get<std::string>() : v.dump());
        else
            return "unknown value type '" + type + "'";
    } catch (const json::exception& e) {
        return "value does not fit type '" + type + "': " + e.what();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> ConfigFile::parse(const std::string& text, rpc::config::v1::Values& out) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::string("not a JSON object");
    out.Clear();
    auto id = doc.find("conf_id");
    // Holds for a non-negative integer literal: 5 passes, -5 and 5.0 do not.
    if (id == doc.end() || !id->is_number_unsigned())
        return std::string("\"conf_id\" must be an unsigned number");
    out.set_conf_id(id->get<uint64_t>());
    auto namespaces = doc.find("namespaces");
    if (namespaces == doc.end())
        return std::nullopt;
    if (!namespaces->is_object())
        return std::string("\"namespaces\" must be an object");
    for (const auto& [name, keys] : namespaces->items()) {
        if (!keys.is_object())
            return "namespace '" + name + "' must be an object";
        rpc::config::v1::NamespaceValues* ns = out.add_namespaces();
        ns->mutable_namespace_()->set_name(name);
        for (const auto& [key, v] : keys.items()) {
            Value* value = ns->add_values();
            value->mutable_key()->set_name(key);
            if (v.is_string()) {
                value->set_string_value(v.get<std::string>());
            } else if (v.is_object() && v.size() == 2 && v.contains("type") && v.contains("value") &&
                       v["type"].is_string()) {
                // Needs exactly the two keys: {"type": "int", "value": 5} becomes the integer 5,
                // but with a third key the whole object is kept as JSON text.
                if (auto error = set_typed(*value, v["type"].get<std::string>(), v["value"]))
                    return name + "." + key + ": " + *error;
            } else {
                value->set_json_value(v.dump());
            }
        }
    }
    return std::nullopt;
}

bool ConfigFile::refresh() {
    if (path_.empty())
        return false;
    struct stat st {};
    if (stat(path_.c_str(), &st) != 0)
        return false;
    auto stamp = std::make_pair(st.st_mtim, st.st_size);
    if (stamp_ && stamp_->first.tv_sec == stamp.first.tv_sec && stamp_->first.tv_nsec == stamp.first.tv_nsec &&
        stamp_->second == stamp.second)
        return false;
    // Kept before parsing, so a file that does not parse is reported once and not again until its
    // time or size changes.
    stamp_ = stamp;
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    rpc::config::v1::Values values;
    if (auto error = parse(text.str(), values)) {
        YLOG(YLogger::ERROR, "Ignoring configuration file {}: {}", path_, *error);
        return false;
    }
    values_ = std::move(values);
    ++generation_;
    YLOG(YLogger::INFO, "Loaded configuration {} (CONF ID {})", path_, values_.conf_id());
    return true;
}

// The stamp stays as it is, so a later edit is still noticed and brings its own CONF ID: 7 renewed
// twice is 9, and a file edited to say 8 then sets 8.
bool ConfigFile::renew() {
    if (generation_ == 0)
        return false;
    values_.set_conf_id(values_.conf_id() + 1);
    ++generation_;
    return true;
}

}  // namespace pallix::devd
