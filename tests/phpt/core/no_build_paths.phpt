--TEST--
Loading: the shared object names no directory of the machine that built it
--SKIPIF--
<?php
// The address sanitizer records its globals under the compiler's own file names.
if (str_contains(file_get_contents(getenv('PALLIX_SO')), 'libasan')) die('skip sanitizer build');
?>
--FILE--
<?php
$so = getenv('PALLIX_SO');
$image = file_get_contents($so);
// The build tree and the directory above it (the checkout, for the usual build/ inside it).
foreach ([dirname($so) . '/', dirname($so, 2) . '/'] as $dir)
    var_dump(strlen($dir) > 1 && str_contains($image, $dir));
?>
--EXPECT--
bool(false)
bool(false)
