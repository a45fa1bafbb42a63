--TEST--
Functions: signatures, results without a request, argument-count and type errors
--FILE--
<?php
declare(strict_types=1);
$names = ['pryx_disable', 'pryx_enable', 'monitor_custom_event', 'norv_monitor_custom_event',
          'monitor_custom_event_ex', 'norv_monitor_custom_event_ex', 'norv_codetracing_event'];
foreach ($names as $name) {
    $f = new ReflectionFunction($name);
    $params = array_map(fn($p) => $p->getType() . ' $' . $p->getName()
                                  . ($p->isDefaultValueAvailable() ? ' = ' . var_export($p->getDefaultValue(), true) : ''),
                        $f->getParameters());
    printf("%s(%s): %s, %d required\n", $name, implode(', ', $params), $f->getReturnType(), $f->getNumberOfRequiredParameters());
}
$calls = [
    ['pryx_enable', []], ['pryx_disable', []],
    ['monitor_custom_event', ['t', 'x']], ['monitor_custom_event', ['t', 'x', null]],
    ['monitor_custom_event', ['t', 'x', [1], 3]], ['norv_monitor_custom_event', ['t', 'x']],
    ['monitor_custom_event_ex', ['t', 'x', 'rule']], ['norv_monitor_custom_event_ex', ['t', 'x', 'rule', 1]],
    ['norv_codetracing_event', ['ev']],
    // argument errors
    ['pryx_enable', [1]], ['pryx_disable', [1]],
    ['monitor_custom_event', ['t']], ['monitor_custom_event', ['t', 'x', null, 1, 5]],
    ['monitor_custom_event', [1, 'x']], ['monitor_custom_event', ['t', []]],
    ['monitor_custom_event', ['t', 'x', null, 'high']],
    ['norv_monitor_custom_event', []],
    ['monitor_custom_event_ex', ['t', 'x']], ['monitor_custom_event_ex', ['t', 'x', 'r', null, 1]],
    ['monitor_custom_event_ex', ['t', 'x', 2]], ['norv_monitor_custom_event_ex', ['t']],
    ['norv_codetracing_event', []], ['norv_codetracing_event', ['a', 'b']], ['norv_codetracing_event', [1]],
];
foreach ($calls as [$name, $args]) {
    try {
        $result = $name(...$args);
        echo "$name: ", var_export($result, true), "\n";
    } catch (TypeError $e) {
        echo "$name: ", get_class($e), ": ", $e->getMessage(), "\n";
    }
}
?>
--EXPECT--
pryx_disable(): void, 0 required
pryx_enable(): void, 0 required
monitor_custom_event(string $type, string $text, mixed $userData = NULL, int $userSeverity = -2): ?bool, 2 required
norv_monitor_custom_event(string $type, string $text, mixed $userData = NULL, int $userSeverity = -2): ?bool, 2 required
monitor_custom_event_ex(string $type, string $text, string $ruleName, mixed $userData = NULL): ?bool, 3 required
norv_monitor_custom_event_ex(string $type, string $text, string $ruleName, mixed $userData = NULL): ?bool, 3 required
norv_codetracing_event(string $eventName): ?int, 1 required
pryx_enable: NULL
pryx_disable: NULL
monitor_custom_event: false
monitor_custom_event: false
monitor_custom_event: false
norv_monitor_custom_event: false
monitor_custom_event_ex: false
norv_monitor_custom_event_ex: false
norv_codetracing_event: NULL
pryx_enable: ArgumentCountError: pryx_enable() expects exactly 0 arguments, 1 given
pryx_disable: ArgumentCountError: pryx_disable() expects exactly 0 arguments, 1 given
monitor_custom_event: ArgumentCountError: monitor_custom_event() expects at least 2 arguments, 1 given
monitor_custom_event: ArgumentCountError: monitor_custom_event() expects at most 4 arguments, 5 given
monitor_custom_event: TypeError: monitor_custom_event(): Argument #1 ($type) must be of type string, int given
monitor_custom_event: TypeError: monitor_custom_event(): Argument #2 ($text) must be of type string, array given
monitor_custom_event: TypeError: monitor_custom_event(): Argument #4 ($userSeverity) must be of type int, string given
norv_monitor_custom_event: ArgumentCountError: norv_monitor_custom_event() expects at least 2 arguments, 0 given
monitor_custom_event_ex: ArgumentCountError: monitor_custom_event_ex() expects at least 3 arguments, 2 given
monitor_custom_event_ex: ArgumentCountError: monitor_custom_event_ex() expects at most 4 arguments, 5 given
monitor_custom_event_ex: TypeError: monitor_custom_event_ex(): Argument #3 ($ruleName) must be of type string, int given
norv_monitor_custom_event_ex: ArgumentCountError: norv_monitor_custom_event_ex() expects at least 3 arguments, 1 given
norv_codetracing_event: ArgumentCountError: norv_codetracing_event() expects exactly 1 argument, 0 given
norv_codetracing_event: ArgumentCountError: norv_codetracing_event() expects exactly 1 argument, 2 given
norv_codetracing_event: TypeError: norv_codetracing_event(): Argument #1 ($eventName) must be of type string, int given
