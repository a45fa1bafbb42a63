--TEST--
PallixSensitiveValue: getValue() returns exactly what was wrapped, an object as the same object
--GET--
password=hunter2
--FILE--
<?php
$object = new stdClass;
var_dump((new PallixSensitiveValue($object))->getValue() === $object);
var_dump((new PallixSensitiveValue([1, 'a']))->getValue());
var_dump((new PallixSensitiveValue($_GET['password']))->getValue());
var_dump((new PallixSensitiveValue(null))->getValue());
?>
--EXPECT--
bool(true)
array(2) {
  [0]=>
  int(1)
  [1]=>
  string(1) "a"
}
string(7) "hunter2"
NULL
