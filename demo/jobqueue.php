<?php
// The job-queue client from the command line: each step prints what the daemon answered.
use Pallix\JobQueue as J;

$jq = new J\JobQueue();
$queue = $jq->addQueue("demo-" . getmypid(), new J\QueueDefinition(J\QueueDefinition::PRIORITY_NORMAL));
printf("created queue %s (id %d)\n", $queue->getName(), $queue->getId());
$now = $queue->scheduleJob((new J\HTTPJob("http://127.0.0.1/report"))->setName("report")->addBodyParam("day", "today"));
printf("scheduled HTTP job %d, status %d, body %s\n", $now->getId(), $now->getStatus(), $now->getJobDefinition()->getBody());
$nightly = $queue->scheduleJob((new J\CLIJob("php /srv/cleanup.php --all"))->setName("cleanup"),
                               new J\RecurringSchedule("30 2 * * *"));
printf("scheduled command-line job %d on '%s', next run %s\n", $nightly->getId(),
       $nightly->getSchedule()->getSchedule(), $nightly->getScheduledTime()?->format(DATE_ATOM) ?? "-");
foreach ($queue->getJobs() as $job)
    printf("  job %d %s in %s\n", $job->getId(), $job->getJobDefinition()->getName(), $job->getQueueName());
$queue->cancelJob($now);
printf("cancelled job %d (status %d); %d job(s) left\n", $now->getId(), $now->getStatus(), count($queue->getJobs()));
