--TEST--
Job queue: value classes check their arguments, copy on clone and come back empty from unserialize
--FILE--
<?php
use Pallix\JobQueue as J;
function attempt(callable $f) {
    try { $r = $f(); echo is_object($r) ? get_class($r) : var_export($r, true), "\n"; }
    catch (Throwable $e) { printf("%s (%d): %s\n", get_class($e), $e->getCode(), $e->getMessage()); }
}
echo "-- options\n";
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
echo "-- definitions\n";
attempt(fn() => new J\HTTPJob("ftp://host/x"));
attempt(fn() => new J\HTTPJob("HTTPS://host/x"));
foreach (["\n", "\r", "\0", "\t", "\x7f"] as $control)
    attempt(fn() => new J\HTTPJob("https://host/x{$control}y"));
attempt(fn() => new J\HTTPJob("https://host/x", "DELETE"));
// The message is whole, past a NUL byte.
try { new J\HTTPJob("https://host/x", "GET\0PUT"); } catch (Throwable $e) { var_dump(bin2hex(substr($e->getMessage(), -9))); }
foreach ([3, -1, 258] as $type)
    attempt(fn() => new J\HTTPJob("https://host/x", "post", $type));
$get = new J\HTTPJob("http://host/x", J\HTTPJob::HTTP_METHOD_GET);
attempt(fn() => $get->addBodyParam("a", 1));
attempt(fn() => $get->setRawBody("x"));
var_dump($get->getBody());
$post = new J\HTTPJob("http://host/x");
var_dump($post->getBody(), $post->setMethod("Put")->getMethod(), $post->getContentType());
$post->addBodyParam("a", 1);
attempt(fn() => $post->getBody());
attempt(fn() => $post->setRawBody("x"));
$raw = (new J\HTTPJob("http://host/x"))->setRawBody("x");
attempt(fn() => $raw->addBodyParam("a", 1));
$post->addHeader("X", "1")->addHeader("X", "2")->addHeader("12", "numeric");
$copy = clone $post;
$copy->addHeader("Y", "3");
var_dump($post->getHeaders(), count($copy->getHeaders()));
var_dump($post->setName("")->getName(), $post->setName("n")->getName());
attempt(fn() => new J\CLIJob("echo 'open"));
$cli = (new J\CLIJob("php -r 'echo 1;'"))->setEnv("PATH", "/bin");
var_dump($cli->getCommand(), $cli->getEnv());
echo "-- schedules\n";
attempt(fn() => new J\RecurringSchedule("61 * * * *"));
var_dump((clone new J\RecurringSchedule("0 3 * * mon"))->getSchedule());
$t = new J\ScheduledTime(new DateTimeImmutable("@1700000000.123456"));
var_dump($t->getSchedule()->format("U.u"));
var_dump((new J\ScheduledTime(new DateTime("@0")))->getSchedule());
var_dump(unserialize(serialize($t))->getSchedule());
echo "-- queue definition\n";
attempt(fn() => new J\QueueDefinition(4));
$d = new J\QueueDefinition(null, new J\JobOptions(1));
var_dump($d->getPriority());
$d->getDefaultJobOptions()->setPriority(3);
var_dump($d->getDefaultJobOptions()->getPriority());
?>
--EXPECT--
-- options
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
-- definitions
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\HTTPJob::__construct(): Not a valid url
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\HTTPJob::__construct(): Not a valid url
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\HTTPJob::__construct(): Not a valid url
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\HTTPJob::__construct(): Not a valid url
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\HTTPJob::__construct(): Not a valid url
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\HTTPJob::__construct(): Not a valid url
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\HTTPJob::__construct(): Not a valid url
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\HTTPJob::__construct(): Invalid $method 'DELETE'
string(18) "274745540050555427"
Pallix\JobQueue\Exception\InvalidMethod (0): Pallix\JobQueue\HTTPJob::__construct(): Invalid $contentType value
Pallix\JobQueue\Exception\InvalidMethod (0): Pallix\JobQueue\HTTPJob::__construct(): Invalid $contentType value
Pallix\JobQueue\Exception\InvalidMethod (0): Pallix\JobQueue\HTTPJob::__construct(): Invalid $contentType value
Pallix\JobQueue\Exception\InvalidMethod (0): Pallix\JobQueue\HTTPJob::addBodyParam(): Job does not accept body params
Pallix\JobQueue\Exception\InvalidMethod (0): Pallix\JobQueue\HTTPJob::setRawBody(): Job does not accept body params
string(0) ""
NULL
string(3) "put"
int(0)
Pallix\JobQueue\Exception\InvalidMethod (0): Pallix\JobQueue\HTTPJob::getBody(): Job is not queued
Pallix\JobQueue\Exception\InvalidMethod (0): Pallix\JobQueue\HTTPJob::setRawBody(): addBodyParam() is already called
Pallix\JobQueue\Exception\InvalidMethod (0): Pallix\JobQueue\HTTPJob::addBodyParam(): setRawBody() is already called
array(2) {
  ["X"]=>
  string(1) "2"
  [12]=>
  string(7) "numeric"
}
int(3)
NULL
string(1) "n"
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\CLIJob::__construct(): Unterminated single quote in command line
string(16) "php -r 'echo 1;'"
array(1) {
  ["PATH"]=>
  string(4) "/bin"
}
-- schedules
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\RecurringSchedule::__construct(): minute value 61 out of range 0-59
string(11) "0 3 * * mon"
string(17) "1700000000.123456"
NULL
NULL
-- queue definition
Pallix\JobQueue\Exception\InvalidArgument (0): Pallix\JobQueue\QueueDefinition::__construct(): Invalid $priority value
NULL
int(1)
