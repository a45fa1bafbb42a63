<?php
// The developer toolbar's page: nested and recursive calls of known length, a warning, an
// exception that is caught, the application's own cookie, and a plain body.
function nap($ms) { usleep($ms * 1000); }
function outer() { nap(20); inner(); return 1; }
function inner() { nap(30); }
function countdown($n) { nap(5); return $n > 0 ? countdown($n - 1) : 0; }
function secret_login(#[\SensitiveParameter] $password) { $length = strlen($password); return $length; }

setcookie("app_session", "s3ss10n");
header("X-App: 1");
outer();
countdown(3);
secret_login("hunter2");
$undefined = @$nothing[1];
trigger_error("toolbar warning", E_USER_WARNING);
try {
    throw new RuntimeException("caught one", 7);
} catch (RuntimeException $e) {
}
echo "page body\n";
