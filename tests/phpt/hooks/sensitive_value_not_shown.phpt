--TEST--
PallixSensitiveValue: no dump, export, cast or encoding of a wrapper shows the wrapped value
--GET--
password=hunter2
--FILE--
<?php
$wrapped = new PallixSensitiveValue($_GET['password']);
$shown = [
    'var_dump' => function () use ($wrapped) { var_dump($wrapped); },
    'print_r' => fn() => print_r($wrapped, true),
    'var_export' => fn() => var_export($wrapped, true),
    'array cast' => fn() => print_r((array) $wrapped, true),
    'get_object_vars' => fn() => print_r(get_object_vars($wrapped), true),
    'json_encode' => fn() => json_encode($wrapped),
    'debug_zval_dump' => function () use ($wrapped) { debug_zval_dump($wrapped); },
    'in an exception trace' => fn() => (function ($v) { return (new Exception)->getTraceAsString(); })($wrapped),
];
foreach ($shown as $name => $show) {
    ob_start();
    $text = $show() . ob_get_clean();
    echo $name, ": ", str_contains($text, 'hunter2') ? "shows the value" : "hidden", "\n";
}
echo json_encode($wrapped), "\n";
var_dump($wrapped);
?>
--EXPECTF--
var_dump: hidden
print_r: hidden
var_export: hidden
array cast: hidden
get_object_vars: hidden
json_encode: hidden
debug_zval_dump: hidden
in an exception trace: hidden
{}
object(PallixSensitiveValue)#%d (0) {
}
