#pragma once
// The opcode cache as the function filters see it: a user function that it keeps keeps its
// filtering, so a change of the filters empties the cache.

namespace NorvPHP {

// Empties the opcode cache ("opcache_reset") so that user functions are compiled and filtered
// anew. Nothing to do, and true, when no opcode cache is loaded and enabled. A failed reset is
// logged once per process (the reason, such as opcache.restrict_api, outlasts the request) and
// gives false.
bool reset_opcache();

}  // namespace NorvPHP
