<?php
// Exercises the monitoring rules: ?case=slow|false|warning|custom|nocustom|sensitive|throw|memory|
// slowpage|cookies|overflow|bigevent.
class Token implements JsonSerializable {
    public function jsonSerialize(): mixed { echo "LEAK"; throw new RuntimeException("from jsonSerialize"); }
}

function slow_user(int $ms) { usleep($ms * 1000); return $ms; }
function fails(string $why) { return false; }
function login(string $user, #[\SensitiveParameter] string $password) { return false; }

switch ($_GET['case'] ?? '') {
case 'slow': slow_user(60); break;
case 'false': fails("because"); break;
case 'warning': echo $undefined_variable; break;
case 'custom':
    json_decode("{");
    $fired = monitor_custom_event("orders", "stock low", ["sku" => 7, "t" => new Token()], 3);
    echo json_encode(["fired" => $fired, "json_error" => json_last_error()]), "\n";
    break;
case 'nocustom': var_dump(monitor_custom_event_ex("t", "x", "No Such Rule")); break;
case 'bigevent': var_dump(monitor_custom_event("big", "data", str_repeat("d", 2 << 20))); break;
case 'sensitive': login("alice", "s3cret"); break;
case 'throw': throw new RuntimeException("unhandled order");
case 'memory': $big = str_repeat("m", 16 << 20); echo strlen($big), "\n"; unset($big); break;
case 'slowpage': usleep(300000); break;
// A fatal error raised inside the internal call whatever the allocator (a sanitizer build runs without the
// engine's, and so without memory_limit).
case 'overflow': echo strlen(str_repeat("mm", PHP_INT_MAX)), "\n"; break;
case 'cookies':
    // Set before the event that sends the request's data: still compared with the request's cookies.
    setcookie("a", "2");
    setcookie("fresh", "v");
    setcookie("gone", "", 1);
    setcookie("PHPSESSID", $_COOKIE["PHPSESSID"]);
    monitor_custom_event("cookies", "set");
    break;
}
echo "done\n";
