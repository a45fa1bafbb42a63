--TEST--
PryxPlugin: final and not serialisable; without a granted token its methods find no plugin
--GET--
pryxtok=v1.1.nobody.0000000000000000.forged
--FILE--
<?php
$class = new ReflectionClass('PryxPlugin');
var_dump($class->isFinal(), count($class->getAttributes('AllowDynamicProperties')));
$p = new PryxPlugin("ns", true);
var_dump($p->traceFunction("f", fn() => null, null), $p->hasTraceFunction("f"), $p->untraceFunction("f"),
         $p->isEnabled());
$p->setEnabled();
$p->setEnabledAfter("f");
var_dump($p->isEnabled());
try {
    serialize($p);
} catch (Exception $e) {
    echo get_class($e), ": ", $e->getMessage(), "\n";
}
try {
    $p->traceFunction("f", "no such function", null);
} catch (TypeError $e) {
    echo get_class($e), ": ", $e->getMessage(), "\n";
}
?>
--EXPECT--
bool(true)
int(1)
bool(false)
bool(false)
bool(false)
bool(false)
bool(false)
Exception: Serialization of 'PryxPlugin' is not allowed
TypeError: PryxPlugin::traceFunction(): Argument #2 ($enterFunc) must be a valid callback or null
