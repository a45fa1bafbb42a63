#pragma once
// The scrubber of the current request (core/lib/norvphp_redact.h says what it redacts): every
// report of request data passes it before the message is queued.
#include "core/lib/norvphp_redact.h"

namespace NorvPHP {

// Knows the session cookie's name (session.name, when the session module is loaded) and the names
// of the cookies the request sent ($_COOKIE). Cheap enough to build for each report.
redact::Scrubber request_scrubber();

}  // namespace NorvPHP
