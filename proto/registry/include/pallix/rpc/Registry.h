#pragma once
// Method ids of every service of the schema, generated with the schema: each id is the
// 32-bit FNV-1a hash of the full method name ("pallix.rpc.php.v1.PhpService/RequestStart"),
// so client and daemon agree without a table exchange. The generator refuses collisions and 0.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace google::protobuf {
class Message;
}

namespace pallix::rpc {

struct MethodInfo {
    uint32_t id;
    const char* name;
    // The default instances of the method's request and response messages.
    const google::protobuf::Message& (*request)();
    const google::protobuf::Message& (*response)();
};

class Registry {
public:
    // 0 when the name is not a method of the schema.
    static uint32_t method_id_from_name(std::string_view full_name);
    // The method of an id; null when the id is unknown.
    static const MethodInfo* method(uint32_t id);
    // The hash behind every id, for any name.
    static constexpr uint32_t hash_name(std::string_view full_name) {
        uint32_t h = 2166136261u;
        for (char c : full_name) {
            h ^= static_cast<unsigned char>(c);
            h *= 16777619u;
        }
        return h;
    }
};

namespace detail {
// The generated table (registry.gen.cpp), sorted by id.
extern const MethodInfo method_table[];
extern const size_t method_table_size;
}  // namespace detail

}  // namespace pallix::rpc
