<?php

/** @generate-class-entries */

/** Writes a user event into the current request's code trace. */
function norv_codetracing_event(string $eventName): ?int {}
