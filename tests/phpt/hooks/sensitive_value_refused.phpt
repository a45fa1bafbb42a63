--TEST--
PallixSensitiveValue: what would expose or change the wrapped value is refused
--GET--
password=hunter2
--FILE--
<?php
$wrapped = new PallixSensitiveValue($_GET['password']);
$attempts = [
    'no argument' => fn() => new PallixSensitiveValue(),
    'two arguments' => fn() => new PallixSensitiveValue(1, 2),
    'getValue with an argument' => fn() => $wrapped->getValue(1),
    'serialize' => fn() => serialize($wrapped),
    'dynamic property' => function () use ($wrapped) { $wrapped->extra = 1; },
    'write value' => function () use ($wrapped) { $wrapped->value = 1; },
    'read value' => fn() => $wrapped->value,
    'construct again' => fn() => $wrapped->__construct('other'),
];
foreach ($attempts as $name => $attempt) {
    try {
        $attempt();
        echo "$name: allowed\n";
    } catch (Throwable $e) {
        echo "$name: ", get_class($e), "\n";
    }
}
var_dump($wrapped->getValue());
?>
--EXPECT--
no argument: ArgumentCountError
two arguments: ArgumentCountError
getValue with an argument: ArgumentCountError
serialize: Exception
dynamic property: Error
write value: Error
read value: Error
construct again: Error
string(7) "hunter2"
