<?php

/** @generate-class-entries */

namespace Pallix\JobQueue;

final class QueueDefinition
{
    /** @var int */
    public const PRIORITY_LOW = 0;
    /** @var int */
    public const PRIORITY_NORMAL = 1;
    /** @var int */
    public const PRIORITY_HIGH = 2;
    /** @var int */
    public const PRIORITY_URGENT = 3;

    public function __construct(?int $priority = null, ?JobOptions $defaultJobOptions = null) {}
    public function getPriority(): ?int {}
    public function getDefaultJobOptions(): ?JobOptions {}
    public function setPriority(int $priority): QueueDefinition {}
    public function setDefaultJobOptions(JobOptions $defaultJobOptions): QueueDefinition {}
}

final class Queue
{
    /** @var int */
    public const STATUS_RUNNING = 0;
    /** @var int */
    public const STATUS_SUSPENDED = 1;
    /** @var int */
    public const STATUS_DELETED = 2;

    public function getName(): string {}
    public function getId(): int {}
    public function getDefinition(): QueueDefinition {}
    public function getStatus(): int {}
    public function refresh(): void {}
    public function suspend(int $timeout = 0): void {}
    public function resume(int $timeout = 0): void {}
    public function getJobs(): array {}
    public function getJobsByName(string $name): array {}
    public function getJob(int $id): Job {}
    public function scheduleJob(JobDefinition $job, ?Schedule $schedule = null, ?JobOptions $jobOptions = null): Job {}
    public function cancelJob(Job|int $job): void {}
}
