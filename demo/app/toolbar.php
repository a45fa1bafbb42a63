<?php
// The developer toolbar's demonstration page: a traced function, a warning with its backtrace, and
// the application's own cookie.
function render($title) { usleep(2000); return "<h1>" . htmlspecialchars($title) . "</h1>\n"; }
function page() { trigger_error("a demo warning", E_USER_WARNING); return render("Toolbar"); }
setcookie("app_session", "demo");
echo page();
