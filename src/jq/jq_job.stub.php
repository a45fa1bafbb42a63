<?php

/** @generate-class-entries */

namespace Pallix\JobQueue;

final class Job
{
    /** @var int */
    public const STATUS_CREATED = 0;
    /** @var int */
    public const STATUS_SCHEDULED = 1;
    /** @var int */
    public const STATUS_WAITING_ON_PARENT = 2;
    /** @var int */
    public const STATUS_RUNNING = 3;
    /** @var int */
    public const STATUS_SUSPENDED = 4;
    /** @var int */
    public const STATUS_TIMEOUT = 5;
    /** @var int */
    public const STATUS_FAILED_NO_WORKER = 6;
    /** @var int */
    public const STATUS_FAILED_WORKER_ERROR = 7;
    /** @var int */
    public const STATUS_REMOVED = 8;
    /** @var int */
    public const STATUS_COMPLETED = 9;
    /** @var int */
    public const STATUS_UNKNOWN = 10;

    public function getQueueName(): string {}
    public function getId(): int {}
    public function getJobDefinition(): ?JobDefinition {}
    public function getSchedule(): Schedule {}
    public function getJobOptions(): JobOptions {}
    public function getStatus(): ?int {}
    public function getRetryCount(): int {}
    public function getOutput(): ?string {}
    public function getCreationTime(): ?\DateTimeInterface {}
    public function getScheduledTime(): ?\DateTimeInterface {}
    public function getCompletionTime(): ?\DateTimeInterface {}
    public function refresh(): void {}
}
