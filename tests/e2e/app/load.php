<?php
// A page for the load tests: ?calls=N calls a function that returns false N times (a rule on it
// fires at every call); ?pace_us=N makes the request last at least N microseconds, which bounds
// what a pool of workers can offer the daemon whatever the machine's speed.
function fails_often(int $i) { return false; }
for ($i = 0, $n = (int)($_GET['calls'] ?? 0); $i < $n; ++$i) {
    fails_often($i);
}
if (($pace = (int)($_GET['pace_us'] ?? 0)) > 0) {
    usleep($pace);
}
echo "ok\n";
