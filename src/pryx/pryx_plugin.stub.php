<?php

/** @generate-class-entries */

/**
 * A developer-toolbar plugin: traces user functions by name with enter and leave callables.
 * @not-serializable
 */
#[\AllowDynamicProperties]
final class PryxPlugin
{
    public function __construct(string $namespace, bool $enabled = false) {}
    public function traceFunction(string $funcName, ?callable $enterFunc, ?callable $leaveFunc): bool {}
    public function untraceFunction(string $funcName): bool {}
    public function hasTraceFunction(string $funcName): bool {}
    public function setEnabledAfter(string $funcName): void {}
    public function setEnabled(bool $enable = true): void {}
    public function isEnabled(): bool {}
}
