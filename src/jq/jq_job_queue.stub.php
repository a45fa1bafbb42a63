<?php

/** @generate-class-entries */

namespace Pallix\JobQueue;

/** @not-serializable */
final class JobQueue
{
    public function __construct(?string $endpoint = null) {}

    public function getQueues(): array {}

    public function getDefaultQueue(): Queue {}

    public function getQueue(string $queueName): Queue {}

    public function hasQueue(string $queueName): bool {}

    public function addQueue(string $queueName, ?QueueDefinition $queueDefinition = null): Queue {}

    public function modifyQueue(Queue|string $queue, QueueDefinition $queueDefinition): Queue {}

    public function deleteQueue(Queue|string $queue): void {}
}
