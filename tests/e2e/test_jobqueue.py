"""The job-queue client against the development daemon, from the command line and from php-fpm
web requests."""
import json
import os
import subprocess
import tempfile

import pytest

from devd import Devd
from servers import PHP_BINARY

PALLIX_SO = os.environ.get("PALLIX_SO", "build/pallix.so")
JQ = "pallix.rpc.jobqueue.v1.JobQueueService/"
NOTIFY = "pallix.rpc.php.v1.PhpService/Notify"

PRELUDE = r"""<?php
use Pallix\JobQueue as J;
function attempt(callable $f) {
    try { $r = $f(); return is_object($r) ? get_class($r) : $r; }
    catch (Throwable $e) { return get_class($e) . ': ' . $e->getMessage(); }
}
"""


def php_script(devd, code, ini=None, wrapper=(), env=None):
    """Runs a CLI script against the daemon (under wrapper, a command line that runs it)."""
    with tempfile.NamedTemporaryFile("w", suffix=".php", delete=False) as f:
        f.write(PRELUDE + code)
    argv = [*wrapper, PHP_BINARY, "-n", "-d", f"zend_extension={PALLIX_SO}", "-d", f"pallix.daemon_uri={devd.endpoint}"]
    for key, value in (ini or {}).items():
        argv += ["-d", f"{key}={value}"]
    try:
        return subprocess.run(argv + [f.name], capture_output=True, text=True, timeout=300,
                              env={**os.environ, **(env or {})})
    finally:
        os.unlink(f.name)


def run_php(devd, code, ini=None):
    """Runs a CLI script against the daemon; its last output line is JSON."""
    proc = php_script(devd, code, ini)
    # A worker killed by a signal or an assertion fails the test, whatever it printed.
    assert proc.returncode == 0 and "Assertion" not in proc.stderr, (proc.returncode, proc.stdout, proc.stderr)
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.fixture(params=["cli", "fpm-fcgi"])
def run(request, make_server, tmp_path):
    """run(devd, code, ini=None): the script's JSON answer, from the command line or from one
    web request to php-fpm behind nginx (whose crashes fail the test when it stops)."""
    def run_web(devd, code, ini=None):
        app = tmp_path / "app"
        app.mkdir(exist_ok=True)
        (app / "job.php").write_text(PRELUDE + code)
        fpm = make_server("fpm-fcgi", {"pallix.daemon_uri": devd.endpoint, **(ini or {})}, app=app, workers=1)
        response = fpm.get("/job.php", timeout=60)
        assert response.status == 200, response.text
        return json.loads(response.text.strip().splitlines()[-1])

    def run_cli(devd, code, ini=None):
        return run_php(devd, code, ini)

    runner = run_cli if request.param == "cli" else run_web
    runner.web = runner is run_web
    return runner


@pytest.fixture
def devd():
    with Devd() as d:
        yield d


def test_round_trip_of_queues_and_jobs(devd, run):
    out = run(devd, r"""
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
  "late" => ($c = $q->scheduleJob(new J\CLIJob("true"), new J\ScheduledTime(new DateTimeImmutable("@1900000000.999999"))))
    ->getScheduledTime()->format("U.u"),
  "delete" => [attempt(fn() => $jq->deleteQueue($q)), attempt(fn() => $jq->deleteQueue($q))],
  "ids" => [[$q->getId(), $a->getId()], [$q->getId(), $b->getId()], [$q->getId(), $c->getId()]],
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
    # Times keep their microseconds across the wire, both ways.
    assert out["late"] == "1900000000.999999"
    scheduled = devd.records(JQ + "ScheduleJob")
    assert len(scheduled) == 3
    assert scheduled[0]["message"]["attrs"]["attrs"]["7"] == {"timestamp_value": "2030-03-17T17:46:40.654321Z"}
    # A job scheduled inside a traced web request is announced with that request; on the command
    # line (no request) nothing is.
    def announced():
        return [r["message"]["job_scheduled"]["job"] for r in devd.records(NOTIFY)
                if "job_scheduled" in (r["message"] or {})]
    if run.web:
        devd.wait_for(lambda r: r["method"] == "pallix.rpc.php.v1.PhpService/RequestEnd")
        assert [[int(j["queue_id"]), int(j["job_id"])] for j in announced()] == out["ids"]
        assert all(r.get("request_id") for r in devd.records(NOTIFY))
    else:
        assert announced() == []


# Every operation that reaches the daemon, the status it is failed with, the class that status maps to.
FAILURES = [
    ("GetQueues", 5, "InvalidArgument", "JobQueue::getQueues()", "$jq->getQueues()"),
    ("HasQueue", 6, "InvalidMethod", "JobQueue::hasQueue()", '$jq->hasQueue("x")'),
    ("GetQueue", 7, "NetworkError", "JobQueue::getQueue()", '$jq->getQueue("x")'),
    ("CreateQueue", 9, "ServerError", "JobQueue::addQueue()", '$jq->addQueue("x")'),
    ("ModifyQueue", 2, "ServerError", "JobQueue::modifyQueue()", '$jq->modifyQueue("x", new J\\QueueDefinition())'),
    ("DeleteQueue", 12, "ServerError", "JobQueue::deleteQueue()", '$jq->deleteQueue("x")'),
    ("ScheduleJob", 5, "InvalidArgument", "Queue::scheduleJob()", '$q->scheduleJob(new J\\CLIJob("true"))'),
    ("GetJobs", 7, "NetworkError", "Queue::getJobs()", "$q->getJobs()"),
    ("GetJob", 6, "InvalidMethod", "Queue::getJob()", "$q->getJob(1)"),
    ("DeleteJob", 3, "ServerError", "Queue::cancelJob()", "$q->cancelJob(1)"),
    ("SuspendQueue", 7, "NetworkError", "Queue::suspend()", "$q->suspend(1)"),
    ("IsQueueSuspended", 5, "InvalidArgument", "Queue::resume()", "$q->resume(1)"),
]


def test_daemon_failures_map_to_exception_classes(run):
    args = [a for method, code, *_ in FAILURES for a in ("--fail", f"{JQ}{method}={code}")]
    calls = ", ".join(f"attempt(fn() => {script})" for *_, script in FAILURES)
    with Devd(args=args) as devd:
        out = run(devd, f"$jq = new J\\JobQueue(); $q = $jq->getDefaultQueue(); echo json_encode([{calls}]);")
    assert out == [f"Pallix\\JobQueue\\Exception\\{cls}: Pallix\\JobQueue\\{where}: {JQ}{method} failed on request (--fail)"
                   for method, _, cls, where, _ in FAILURES]
    # A failed ScheduleJob announces nothing.
    assert not [r for r in devd.records(NOTIFY) if "job_scheduled" in (r["message"] or {})]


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


LEAVE = r"""
class Leave implements JsonSerializable {
    function __construct(public string $how) {}
    function jsonSerialize(): mixed {
        if ($this->how === "exit")
            exit(3);
        return str_repeat("x", 64 << 20);
    }
}
$q = (new J\JobQueue())->getDefaultQueue();
echo "before\n";
$q->scheduleJob((new J\HTTPJob("http://h/"))->addHeader("h", "v")->addBodyParam("p", new Leave("%s")));
echo "after\n";
"""


@pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="the sanitizer build checks memory itself")
@pytest.mark.parametrize("how,returncode", [("exit", 3), ("memory", 255)])
def test_a_bailout_inside_the_encoder_ends_the_script_and_leaks_nothing(devd, how, returncode):
    # The engine's allocator off (memory_limit still counted) so that valgrind sees every block;
    # RE2 reads memory it left uninitialised on purpose: only leaks count.
    valgrind = ["valgrind", "-q", "--undef-value-errors=no", "--leak-check=full",
                "--errors-for-leak-kinds=definite,indirect,possible", "--error-exitcode=99"]
    proc = php_script(devd, LEAVE % how, {"memory_limit": "32M"}, wrapper=valgrind,
                      env={"USE_ZEND_ALLOC": "0", "USE_TRACKED_ALLOC": "1"})
    assert proc.returncode == returncode, (proc.stdout, proc.stderr)
    assert proc.stdout.startswith("before\n") and "after" not in proc.stdout
    assert "==" not in proc.stderr, proc.stderr
    if how == "memory":
        assert "Allowed memory size of 33554432 bytes exhausted" in proc.stdout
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


def test_stalled_reply_then_success_and_a_second_endpoint_with_its_own_login(run):
    # HasQueue's answer comes after the process client's 2-second time-out, while the next call (on
    # a new session) waits for its own answer, and must not take the late one. The second endpoint's
    # own client has the connection time-out 0, clamped to 1 second: it still waits for answers.
    with Devd(args=["--delay", f"{JQ}HasQueue=2600", "--delay", f"{JQ}GetQueues=1200"]) as devd, Devd() as other:
        out = run(devd, f"""
$jq = new J\\JobQueue();
$stalled = attempt(fn() => $jq->hasQueue("x"));
$next = array_values(array_map(fn($q) => $q->getName(), $jq->getQueues()));
$second = new J\\JobQueue("{other.endpoint}");
$foreign = attempt(fn() => $second->deleteQueue($jq->getDefaultQueue()));
echo json_encode([$stalled, $next, count($second->getQueues()), $foreign]);
""", ini={"pallix.jobqueue.daemon_connection_timeout": 0})
        assert out[0] == ("Pallix\\JobQueue\\Exception\\NetworkError: Pallix\\JobQueue\\JobQueue::hasQueue(): "
                          "Timed out waiting for the daemon's answer")
        assert out[1] == ["default"] and out[2] == 1
        assert out[3].endswith("The Queue object does not belong to this Job Queue connection")
        assert len(other.records("pallix.rpc.v1.DaemonService/Login")) == 1
        assert len(other.records(JQ + "GetQueues")) == 1
