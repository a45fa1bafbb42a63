--TEST--
PallixSensitiveValue: the class cannot be extended
--GET--
password=hunter2
--FILE--
<?php
class Mine extends PallixSensitiveValue {}
?>
--EXPECTF--
Fatal error: Class Mine cannot extend final class PallixSensitiveValue in %s on line %d
