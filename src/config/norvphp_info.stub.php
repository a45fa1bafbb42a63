<?php

/** @generate-class-entries */

/** The extension's versions and settings and a check of the connection to the daemon. */
function pallixinfo(int $flags = PALLIX_INFO_PRINT): bool|array {}
