<?php

/** @generate-class-entries */

/** The developer toolbar's switches; they do nothing. */
function pryx_enable(): void {}

function pryx_disable(): void {}
