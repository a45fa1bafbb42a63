/*
 * Turns a settings text into a selection mask in one pass. Bits are ORed, so order and repeats
 * don't matter: "gPg" gives 2 | 4 = 6, and an empty text gives 0.
 */
#include "core/norvphp_super_globals.h"

#include <cctype>

namespace NorvPHP {

uint64_t parse_super_globals(const char* text, size_t length) {
    uint64_t mask = 0;
    for (size_t i = 0; i < length; ++i) {
        switch (std::toupper(static_cast<unsigned char>(text[i]))) {
        case 'S': mask |= SG_SERVER; break;
        case 'G': mask |= SG_GET; break;
        case 'P': mask |= SG_POST; break;
        case 'R': mask |= SG_REQUEST; break;
        case 'C': mask |= SG_COOKIE; break;
        case 'E': mask |= SG_ENV; break;
        case 'F': mask |= SG_FILES; break;
        default: break;
        }
    }
    return mask;
}

}  // namespace NorvPHP
