<?php

/** @generate-class-entries */

namespace Pallix\JobQueue;

interface Schedule
{
    public function getSchedule(): mixed;
}

final class ScheduledTime implements Schedule
{
    public function __construct(\DateTimeInterface $dateTime) {}

    public function getSchedule(): ?\DateTimeImmutable {}
}

final class RecurringSchedule implements Schedule
{
    public function __construct(string $crontab) {}

    public function getSchedule(): ?string {}
}
