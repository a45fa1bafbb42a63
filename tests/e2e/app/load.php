<?php
// A page for the load tests: ?calls=N calls a function that returns false N times (a rule on it
// fires at every call).
function fails_often(int $i) { return false; }
for ($i = 0, $n = (int)($_GET['calls'] ?? 0); $i < $n; ++$i) {
    fails_often($i);
}
echo "ok\n";
