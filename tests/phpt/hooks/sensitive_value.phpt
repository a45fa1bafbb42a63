--TEST--
PallixSensitiveValue: wraps a value without showing it, and refuses what would expose or change it
--FILE--
<?php
require __DIR__ . '/fixtures/pallix.inc';
$script = <<<'PHP'
<?php
$object = new stdClass;
$wrapped = new PallixSensitiveValue($object);
var_dump($wrapped->getValue() === $object);
var_dump((new PallixSensitiveValue([1, 'a']))->getValue());
var_dump($wrapped);
print_r($wrapped); echo "\n";
$attempts = [
    'no argument' => fn() => new PallixSensitiveValue(),
    'two arguments' => fn() => new PallixSensitiveValue(1, 2),
    'getValue with an argument' => fn() => $wrapped->getValue(1),
    'serialize' => fn() => serialize($wrapped),
    'dynamic property' => function () use ($wrapped) { $wrapped->extra = 1; },
    'write value' => function () use ($wrapped) { $wrapped->value = 1; },
    'read value' => fn() => $wrapped->value,
];
foreach ($attempts as $name => $attempt) {
    try {
        $attempt();
        echo "$name: allowed\n";
    } catch (Throwable $e) {
        echo "$name: ", get_class($e), "\n";
    }
}
PHP;
echo pallix_run($script, [], 'cgi');
echo pallix_run('<?php class Mine extends PallixSensitiveValue {}', [], 'cgi');
?>
--EXPECTF--
bool(true)
array(2) {
  [0]=>
  int(1)
  [1]=>
  string(1) "a"
}
object(PallixSensitiveValue)#%d (0) {
}
PallixSensitiveValue Object
(
)

no argument: ArgumentCountError
two arguments: ArgumentCountError
getValue with an argument: ArgumentCountError
serialize: Exception
dynamic property: Error
write value: Error
read value: Error
%AFatal error: Class Mine cannot extend final class PallixSensitiveValue in %s on line %d
