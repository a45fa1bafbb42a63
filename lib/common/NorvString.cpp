/*
 * Creates engine strings whose single new reference is adopted, not counted again.
 */
#include "NorvString.h"

NorvString::NorvString(std::string_view text, bool persistent)
    : NorvRefCounted(zend_string_init(text.data(), text.size(), persistent), Adopt{}) {}

NorvString NorvString::smartStrExtract(smart_str& buffer, bool persistent) {
    return adopt(smart_str_extract_ex(&buffer, persistent));
}
