<?php
// A page that the demo's monitoring rules watch: a slow function and a custom event.
function build_report(int $ms) { usleep($ms * 1000); return "report"; }
echo build_report(80), "\n";
var_dump(monitor_custom_event("demo", "report built", ["rows" => 3]));
