<?php
// Memory at the start, and the internal functions that the engine keeps call-observer slots for.
$start = memory_get_usage();
$functions = count(get_defined_functions()['internal']);
foreach (array_merge(get_declared_classes(), get_declared_interfaces(), get_declared_traits()) as $class) {
    $reflection = new ReflectionClass($class);
    if (!$reflection->isUserDefined())
        $functions += count($reflection->getMethods());  // inherited ones too: each class has its copy
}
echo json_encode(['start' => $start, 'internal_functions' => $functions]);
