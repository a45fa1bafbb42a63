<?php
// A read loop that asks feof() two million times (?turns=N for fewer) on a stream that never ends
// before a read: feof() returns false at every turn.
$stream = fopen('php://memory', 'r');
for ($i = 0, $n = (int)($_GET['turns'] ?? 2000000); $i < $n && !feof($stream); ++$i) {
}
echo $i, "\n";
