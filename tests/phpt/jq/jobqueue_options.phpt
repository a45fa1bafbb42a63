--TEST--
Job queue: JobOptions defaults, range checks of its setters, and its values back from unserialize()
--GET--
section=options
--FILE--
<?php
use Pallix\JobQueue as J;
function attempt(callable $f) {
    try { $r = $f(); echo is_object($r) ? get_class($r) : var_export($r, true), "\n"; }
    catch (Throwable $e) { printf("%s (%d): %s\n", get_class($e), $e->getCode(), $e->getMessage()); }
}
$o = new J\JobOptions();
var_dump([$o->getPriority(), $o->getTimeout(), $o->getAllowedRetries(), $o->getRetryWaitTime(),
          $o->getMaxRetryWaitTime(), $o->getRetryAlgorithm(), $o->getPersistOutput(), $o->willValidateSsl()]);
foreach ([['setTimeout', 2147483], ['setTimeout', 2147484], ['setTimeout', 0], ['setRetryWaitTime', 0],
          ['setRetryWaitTime', -1], ['setMaxRetryWaitTime', 0], ['setPriority', 256], ['setPriority', 3],
          ['setAllowedRetries', 2147483648], ['setRetryAlgorithm', 5], ['setPersistOutput', 3]] as [$m, $v])
    attempt(fn() => $o->$m($v));
attempt(fn() => new J\JobOptions(1, 0));
var_dump($o->validateSsl(false)->willValidateSsl());
$u = unserialize(serialize(new J\JobOptions(2, 5)));
var_dump($u->getPriority(), $u->getTimeout());
?>
--EXPECT--
array(8) {
  [0]=>
  NULL
  [1]=>
  NULL
  [2]=>
  NULL
  [3]=>
  NULL
  [4]=>
  NULL
  [5]=>
  NULL
  [6]=>
  NULL
  [7]=>
  NULL
}
Pallix\JobQueue\JobOptions
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\JobOptions::setTimeout(): $seconds must be a positive integer value greater than zero and less than 2147484
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\JobOptions::setTimeout(): $seconds must be a positive integer value greater than zero and less than 2147484
Pallix\JobQueue\JobOptions
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\JobOptions::setRetryWaitTime(): $seconds must be a positive or zero integer value less than 2147484
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\JobOptions::setMaxRetryWaitTime(): $seconds must be a positive integer value less than 2147484
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\JobOptions::setPriority(): Invalid $priority value
Pallix\JobQueue\JobOptions
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\JobOptions::setAllowedRetries(): $retries must be a positive or zero integer value
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\JobOptions::setRetryAlgorithm(): Invalid $algorithm value
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\JobOptions::setPersistOutput(): Invalid $persist value
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\JobOptions::__construct(): $timeout must be a positive integer value greater than zero and less than 2147484
bool(false)
NULL
NULL
