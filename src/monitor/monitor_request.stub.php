<?php

/** @generate-class-entries */

/** Raises the custom event "Custom Event" on the current request's monitoring. */
function monitor_custom_event(string $type, string $text, mixed $userData = null, int $userSeverity = -2): ?bool {}

/** @alias monitor_custom_event */
function norv_monitor_custom_event(string $type, string $text, mixed $userData = null, int $userSeverity = -2): ?bool {}

/** Raises the custom event of the named rule on the current request's monitoring. */
function monitor_custom_event_ex(string $type, string $text, string $ruleName, mixed $userData = null): ?bool {}

/** @alias monitor_custom_event_ex */
function norv_monitor_custom_event_ex(string $type, string $text, string $ruleName, mixed $userData = null): ?bool {}
