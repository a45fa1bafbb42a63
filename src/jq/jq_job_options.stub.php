<?php

/** @generate-class-entries */

namespace Pallix\JobQueue;

final class JobOptions
{
    /** @var int */
    public const PRIORITY_LOW = 0;
    /** @var int */
    public const PRIORITY_NORMAL = 1;
    /** @var int */
    public const PRIORITY_HIGH = 2;
    /** @var int */
    public const PRIORITY_URGENT = 3;
    /** @var int */
    public const RETRY_DELAY_FIXED = 0;
    /** @var int */
    public const RETRY_DELAY_LINEAR_BACKOFF = 1;
    /** @var int */
    public const RETRY_DELAY_EXPONENTIAL_BACKOFF = 2;
    /** @var int */
    public const RETRY_DELAY_EXPONENTIAL_JITTER = 3;
    /** @var int */
    public const RETRY_DELAY_DECORRELATED_JITTER = 4;
    /** @var int */
    public const PERSIST_OUTPUT_NO = 0;
    /** @var int */
    public const PERSIST_OUTPUT_YES = 1;
    /** @var int */
    public const PERSIST_OUTPUT_ERROR = 2;

    public function __construct(?int $priority = null, ?int $timeout = null, ?int $allowedRetries = null,
                                ?int $retryWaitTime = null, ?int $persistOutput = null, ?bool $validateSsl = null,
                                ?int $retryAlgorithm = null, ?int $maxRetryWaitTime = null) {}

    public function getPriority(): ?int {}
    public function getTimeout(): ?int {}
    public function getAllowedRetries(): ?int {}
    public function getRetryWaitTime(): ?int {}
    public function getMaxRetryWaitTime(): ?int {}
    public function getRetryAlgorithm(): ?int {}
    public function getPersistOutput(): ?int {}
    public function willValidateSsl(): ?bool {}
    public function setPriority(int $priority): JobOptions {}
    public function setTimeout(int $seconds): JobOptions {}
    public function setAllowedRetries(int $retries): JobOptions {}
    public function setRetryWaitTime(int $seconds): JobOptions {}
    public function setMaxRetryWaitTime(int $seconds): JobOptions {}
    public function setRetryAlgorithm(int $algorithm): JobOptions {}
    public function setPersistOutput(int $persist): JobOptions {}
    public function validateSsl(bool $validate): JobOptions {}
}
