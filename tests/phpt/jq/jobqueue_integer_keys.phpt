--TEST--
Job queue: table names that read as integers are integer keys, as in any PHP array
--GET--
request=1
--FILE--
<?php
use Pallix\JobQueue as J;
$http = (new J\HTTPJob("https://host/x"))->addHeader("12", "twelve")->addHeader("012", "kept")
    ->addQueryStringArgument("0", "zero")->addBodyParam("-3", "minus");
$cli = (new J\CLIJob("true"))->setEnv("7", "seven")->setEnv("7", "again");
foreach ([$http->getHeaders(), $http->getQueryStringArguments(), $cli->getEnv()] as $table) {
    $table[array_key_first($table)] = "set by PHP";
    var_dump($table, json_encode($table));
}
var_dump(isset($http->getHeaders()["12"]), isset($http->getHeaders()[12]));
?>
--EXPECT--
array(2) {
  [12]=>
  string(10) "set by PHP"
  ["012"]=>
  string(4) "kept"
}
string(32) "{"12":"set by PHP","012":"kept"}"
array(1) {
  [0]=>
  string(10) "set by PHP"
}
string(14) "["set by PHP"]"
array(1) {
  [7]=>
  string(10) "set by PHP"
}
string(18) "{"7":"set by PHP"}"
bool(true)
bool(true)
