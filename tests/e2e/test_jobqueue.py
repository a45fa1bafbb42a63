"""The job-queue client under the command line against the development daemon."""
import json
import os
import subprocess
import tempfile

import pytest

from devd import Devd
from servers import PHP_BINARY

PALLIX_SO = os.environ.get("PALLIX_SO", "build/pallix.so")
JQ = "pallix.rpc.jobqueue.v1.JobQueueService/"

PRELUDE = r"""<?php
use Pallix\JobQueue as J;
function attempt(callable $f) {
    try { $r = $f(); return is_object($r) ? get_class($r) : $r; }
    catch (Throwable $e) { return get_class($e) . ': ' . $e->getMessage(); }
}
"""


def run_php(devd, code, ini=None):
    """Runs a CLI script against the daemon; its last output line is JSON."""
    with tempfile.NamedTemporaryFile("w", suffix=".php", delete=False) as f:
        f.write(PRELUDE + code)
    argv = [PHP_BINARY, "-n", "-d", f"zend_extension={PALLIX_SO}", "-d", f"pallix.daemon_uri={devd.endpoint}"]
    for key, value in (ini or {}).items():
        argv += ["-d", f"{key}={value}"]
    proc = subprocess.run(argv + [f.name], capture_output=True, text=True, timeout=120)
    os.unlink(f.name)
    # A worker killed by a signal or an assertion fails the test, whatever it printed.
    assert proc.returncode == 0 and "Assertion" not in proc.stderr, (proc.returncode, proc.stdout, proc.stderr)
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.fixture
def devd():
    with Devd() as d:
        yield d


def test_round_trip_of_queues_and_jobs(devd):
    out = run_php(devd, r"""
$jq = new J\JobQueue();
$q = $jq->addQueue("reports", new J\QueueDefinition(J\QueueDefinition::PRIORITY_HIGH, new J\JobOptions(null, 30)));
$http = (new J\HTTPJob("https://example.test/run"))->setName("now")->addBodyParam("n", 1)->addHeader("7", "seven");
$when = new DateTimeImmutable("@1900000000.654321");
$a = $q->scheduleJob($http, new J\ScheduledTime($when), new J\JobOptions(2));
$b = $q->scheduleJob((new J\CLIJob("php /srv/nightly.php"))->setName("nightly"), new J\RecurringSchedule("0 3 * * *"));
$jobs = $q->getJobs();
$q->cancelJob($a);
echo json_encode([
  "queues" => array_values(array_map(fn($x) => $x->getName(), $jq->getQueues())),
  "keys_are_ids" => array_keys($jq->getQueues()) == array_map(fn($x) => $x->getId(), array_values($jq->getQueues())),
  "has" => $jq->hasQueue("reports"), "priority" => $jq->getQueue("reports")->getDefinition()->getPriority(),
  "default_timeout" => $q->getDefinition()->getDefaultJobOptions()->getTimeout(),
  "jobs" => count($jobs), "by_name" => count($q->getJobsByName("nightly")),
  "scheduled" => $a->getScheduledTime()->format("U.u"), "schedule" => $a->getSchedule()->getSchedule()->format("U.u"),
  "body" => $a->getJobDefinition()->getBody(), "headers" => $a->getJobDefinition()->getHeaders(),
  "priority_job" => $a->getJobOptions()->getPriority(), "cancelled" => $a->getStatus(),
  "cron" => $b->getSchedule()->getSchedule(), "cli" => $b->getJobDefinition()->getCommand(),
  "left" => count($q->getJobs()), "refreshed" => attempt(fn() => $b->refresh()) ?? $b->getId(),
  "gone" => attempt(fn() => $q->getJob($a->getId())),
  "delete" => [attempt(fn() => $jq->deleteQueue($q)), attempt(fn() => $jq->deleteQueue($q))],
]);
""")
    assert out["queues"] == ["default", "reports"] and out["keys_are_ids"] and out["has"]
    assert out["priority"] == 2 and out["default_timeout"] == 30
    assert out["jobs"] == 2 and out["by_name"] == 1 and out["left"] == 1
    assert out["scheduled"] == out["schedule"] == "1900000000.654321"
    assert out["body"] == '{"n":1}' and out["headers"] == {"7": "seven"}
    assert out["priority_job"] == 2 and out["cancelled"] == 8
    assert out["cron"] == "0 3 * * *" and out["cli"] == "php /srv/nightly.php"
    assert out["gone"].endswith("Failed to retrieve job from the Job Queue daemon")
    assert out["delete"][0] is None
    assert out["delete"][1].endswith("The Queue object is not valid (deleted or never added to the Job Queue)")
    scheduled = devd.records(JQ + "ScheduleJob")
    assert len(scheduled) == 2
    # Outside a traced request no job-scheduled notification is sent.
    assert not [r for r in devd.records("pallix.rpc.php.v1.PhpService/Notify") if "job_scheduled" in (r["message"] or {})]


@pytest.mark.parametrize("code,cls", [(5, "InvalidArgument"), (6, "InvalidMethod"), (7, "NetworkError"),
                                      (9, "ServerError"), (12, "ServerError")])
def test_daemon_failures_map_to_exception_classes(code, cls):
    with Devd(args=["--fail", f"{JQ}GetQueues={code}"]) as devd:
        out = run_php(devd, 'echo json_encode(attempt(fn() => (new J\\JobQueue())->getQueues()));')
    assert out == (f"Pallix\\JobQueue\\Exception\\{cls}: Pallix\\JobQueue\\JobQueue::getQueues(): "
                   f"{JQ}GetQueues failed on request (--fail)")


@pytest.mark.parametrize("method,script,text", [
    ("CreateQueue", '$jq->addQueue("x")', "Daemon failed to create the queue"),
    ("GetDefaultQueue", '$jq->getDefaultQueue()', "Daemon failed to retrieve the default queue"),
    ("ScheduleJob", '$jq->getDefaultQueue()->scheduleJob(new J\\CLIJob("true"))', "Daemon failed to queue the job"),
])
def test_answers_without_their_object_are_server_errors(method, script, text):
    with Devd(args=["--empty-answer", JQ + method]) as devd:
        out = run_php(devd, f'$jq = new J\\JobQueue(); echo json_encode(attempt(fn() => {script}));')
    assert out.startswith("Pallix\\JobQueue\\Exception\\ServerError: ") and out.endswith(text)


def test_unencodable_tables_fail_before_any_call(devd):
    out = run_php(devd, r"""
$q = (new J\JobQueue())->getDefaultQueue();
class Boom implements JsonSerializable { function jsonSerialize(): mixed { throw new Exception("boom"); } }
$self = []; $self["me"] = &$self;
echo json_encode([
  attempt(fn() => $q->scheduleJob((new J\HTTPJob("http://h/"))->addBodyParam("bad", "\xff"))),
  attempt(fn() => $q->scheduleJob((new J\HTTPJob("http://h/"))->addBodyParam("r", $self))),
  attempt(fn() => $q->scheduleJob((new J\CLIJob("true"))->setEnv("x", new Boom()))),
]);
""")
    where = "Pallix\\JobQueue\\Exception\\InvalidArgument: Pallix\\JobQueue\\Queue::scheduleJob(): "
    assert out == [where + "Failed to encode the body parameters as JSON"] * 2 + \
        [where + "Failed to encode the environment as JSON"]
    assert devd.records(JQ + "ScheduleJob") == []


def test_suspend_waits_for_the_daemon_and_times_out():
    with Devd(args=["--jq-state-delay", "300"]) as devd:
        out = run_php(devd, r"""
$q = (new J\JobQueue())->getDefaultQueue();
$q->suspend(0); $immediate = $q->getStatus();
$q->resume(0);
$q->suspend(5);
echo json_encode([$immediate, $q->getStatus(), attempt(fn() => $q->resume(2147484))]);
""")
    assert out[0] == 0 and out[1] == 1 and out[2].endswith("$timeout must be less than 2147484")
    with Devd(args=["--jq-state-delay", "100000"]) as devd:
        out = run_php(devd, 'echo json_encode(attempt(fn() => (new J\\JobQueue())->getDefaultQueue()->suspend(1)));')
        assert out.endswith("Timed out waiting for the queue to be suspended")
        assert len(devd.records(JQ + "IsQueueSuspended")) == 100


def test_stalled_reply_then_success_and_a_second_endpoint_with_its_own_login():
    with Devd(args=["--no-answer", JQ + "HasQueue"]) as devd, Devd() as other:
        out = run_php(devd, f"""
$jq = new J\\JobQueue();
$stalled = attempt(fn() => $jq->hasQueue("x"));
$next = count($jq->getQueues());
$second = new J\\JobQueue("{other.endpoint}");
$foreign = attempt(fn() => $second->deleteQueue($jq->getDefaultQueue()));
echo json_encode([$stalled, $next, count($second->getQueues()), $foreign]);
""", ini={"pallix.jobqueue.daemon_connection_timeout": 0})
        assert out[0].startswith("Pallix\\JobQueue\\Exception\\") and out[1] == 1 and out[2] == 1
        assert out[3].endswith("The Queue object does not belong to this Job Queue connection")
        assert len(other.records("pallix.rpc.v1.DaemonService/Login")) == 1
        assert len(other.records(JQ + "GetQueues")) == 1
