--TEST--
Job queue: HTTP and CLI job definitions check URL, method, body and command, and clones are copies
--GET--
section=definitions
--FILE--
<?php
use Pallix\JobQueue as J;
function attempt(callable $f) {
    try { $r = $f(); echo is_object($r) ? get_class($r) : var_export($r, true), "\n"; }
    catch (Throwable $e) { printf("%s (%d): %s\n", get_class($e), $e->getCode(), $e->getMessage()); }
}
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
?>
--EXPECT--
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
