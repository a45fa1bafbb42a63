/*
 * Looks up array elements by string key, treating an empty wrapper as having none.
 */
#include "NorvArray.h"

zval* NorvArray::at(std::string_view key) const {
    if (get() == nullptr)
        return nullptr;
    return zend_symtable_str_find(get(), key.data(), key.size());
}
