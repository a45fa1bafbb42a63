/*
 * Finds methods by binary search in the generated table, which must stay sorted by id. A name is
 * hashed to an id and then compared with the entry's name, since an unknown name can share a known
 * hash.
 */
#include "pallix/rpc/Registry.h"

#include <algorithm>

namespace pallix::rpc {

uint32_t Registry::method_id_from_name(std::string_view full_name) {
    const MethodInfo* info = method(hash_name(full_name));
    return info != nullptr && full_name == info->name ? info->id : 0;
}

const MethodInfo* Registry::method(uint32_t id) {
    const MethodInfo* end = detail::method_table + detail::method_table_size;
    const MethodInfo* it = std::lower_bound(detail::method_table, end, id,
                                            [](const MethodInfo& m, uint32_t v) { return m.id < v; });
    return it != end && it->id == id ? it : nullptr;
}

}  // namespace pallix::rpc
