<?php
// A login page: answers with a new session cookie and a token header, and raises the custom event
// that sends the request's data with the event.
setcookie(session_name(), "resp-sess-7f3a");
header("X-Auth-Token: resp-token-8e2b");
monitor_custom_event("login", "seen");
echo "done\n";
