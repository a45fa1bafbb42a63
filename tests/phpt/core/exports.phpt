--TEST--
Loading: the shared object exports only the engine's three entry points
--SKIPIF--
<?php if (!shell_exec('command -v nm')) die('skip nm not found'); ?>
--FILE--
<?php
$symbols = shell_exec('nm -D --defined-only ' . escapeshellarg(getenv('PALLIX_SO')));
preg_match_all('/^\S+ [A-Za-z] (\S+)$/m', $symbols, $m);
sort($m[1]);
echo implode("\n", $m[1]), "\n";
?>
--EXPECT--
extension_version_info
get_module
zend_extension_entry
