<?php

/** @generate-class-entries */

/**
 * @strict-properties
 * @not-serializable
 */
final class PallixSensitiveValue
{
    private readonly mixed $value;

    public function __construct(mixed $value) {}

    public function getValue(): mixed {}

    public function __debugInfo(): array {}
}
