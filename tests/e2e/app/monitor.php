<?php
// Exercises the monitoring rules: ?case=slow|false|warning|custom|nocustom|sensitive.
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
case 'sensitive': login("alice", "s3cret"); break;
}
echo "done\n";
