<?php

/** @generate-class-entries */

/** Calls the C++ test callback registered under $name. */
function pallix_test_call(string $name, mixed ...$args): mixed {}
