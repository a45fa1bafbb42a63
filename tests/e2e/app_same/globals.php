<?php
// Only the super globals the script names exist.
echo implode(",", array_keys($GLOBALS)), "\n";
echo implode(",", array_keys(get_defined_vars())), "\n";
echo extract($GLOBALS, EXTR_SKIP), "\n";
