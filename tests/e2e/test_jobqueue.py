"""The job-queue client against the development daemon, from the command line and from php-fpm
web requests."""
import base64
import json
import os
import re
import socket
import subprocess
import tempfile
import threading
import types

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
    def run_web(devd, code, ini=None, headers=None):
        app = tmp_path / "app"
        app.mkdir(exist_ok=True)
        (app / "job.php").write_text(PRELUDE + code)
        fpm = make_server("fpm-fcgi", {"pallix.daemon_uri": devd.endpoint, **(ini or {})}, app=app, workers=1)
        response = fpm.get("/job.php", timeout=60, headers=headers)
        assert response.status == 200, response.text
        return json.loads(response.text.strip().splitlines()[-1])

    def run_cli(devd, code, ini=None, headers=None):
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
$never_queued = attempt(fn() => $q->cancelJob(new J\Job()));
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
  "never_queued" => $never_queued,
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
    # A job that never came from the daemon is refused here, as an id of -1 is.
    assert out["never_queued"] == ("Pallix\\JobQueue\\Exception\\InvalidArgument: "
                                   "Pallix\\JobQueue\\Queue::cancelJob(): Invalid $job value")
    assert [r["message"]["job"]["id"] for r in devd.records(JQ + "DeleteJob")] == [str(out["ids"][0][1])]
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


def b64(text):
    return base64.b64encode(text.encode()).decode()


def zval(value):
    """A recorded php.v1 ZVal as a Python value: strings and JSON tables decoded."""
    (case, v), = value.items()
    if case == "int_value":
        return int(v)
    if case == "string_value":
        return base64.b64decode(v).decode()
    if case == "json_value":
        return json.loads(base64.b64decode(v))
    return v  # bool_value, timestamp_value


def attrs_of(record):
    return {int(key): zval(value) for key, value in record["message"]["attrs"]["attrs"].items()}


# Every attribute set through the PHP API, each with a value no other key of its list carries, and
# the key it must travel under: two keys swapped, or a value under the wrong case, shows.
HTTP_JOB_KEYS = {
    1: 0, 3: "report", 6: "https://example.test/run", 15: 2, 16: 1,
    # Tables are JSON objects whatever their keys: a list, a name that reads as an integer, a name
    # that begins with a NUL byte.
    12: {"n": [1, 2]}, 13: {"X-A": "a", "0": "zero", "\0x": "nul"}, 14: {"0": "first", "1": "second"},
    5: 3, 9: 31, 10: 7, 11: 11, 23: 23, 22: 4, 21: 0, 19: False,
    7: "2030-03-17T17:46:40.654321Z",
}
CLI_JOB_KEYS = {1: 1, 3: "nightly", 6: "php /srv/nightly.php", 13: {"PATH": "/bin"}, 8: "0 3 * * *"}
QUEUE_KEYS = {1: "reports", 2: 1, 4: 3, 5: 31, 6: 7, 7: 11, 19: 23, 18: 4, 16: 2, 14: True}
SET_EVERYTHING = r"""
$options = (new J\JobOptions())->setPriority(3)->setTimeout(31)->setAllowedRetries(7)->setRetryWaitTime(11)
  ->setMaxRetryWaitTime(23)->setRetryAlgorithm(4)->setPersistOutput(0)->validateSsl(false);
$defaults = (new J\JobOptions())->setPriority(3)->setTimeout(31)->setAllowedRetries(7)->setRetryWaitTime(11)
  ->setMaxRetryWaitTime(23)->setRetryAlgorithm(4)->setPersistOutput(2)->validateSsl(true);
$jq = new J\JobQueue();
$q = $jq->addQueue("reports", new J\QueueDefinition(1, $defaults));
$http = (new J\HTTPJob("https://example.test/run", "PUT", J\HTTPJob::CONTENT_TYPE_URL_ENCODED))->setName("report")
  ->addHeader("X-A", "a")->addHeader("0", "zero")->addHeader("\0x", "nul")
  ->addQueryStringArgument("0", "first")->addQueryStringArgument("1", "second")->addBodyParam("n", [1, 2]);
$a = $q->scheduleJob($http, new J\ScheduledTime(new DateTimeImmutable("@1900000000.654321")), $options);
$b = $q->scheduleJob((new J\CLIJob("php /srv/nightly.php"))->setName("nightly")->setEnv("PATH", "/bin"),
                     new J\RecurringSchedule("0 3 * * *"));
$view = fn($d) => [$d->getName(), $d->getUrl(), $d->getMethod(), $d->getContentType(), $d->getHeaders(),
                   $d->getQueryStringArguments()];
echo json_encode([$q->getId(), $a->getJobOptions() == $options, $view($a->getJobDefinition()) === $view($http)]);
"""


def test_every_option_and_attribute_travels_under_its_key(devd, run):
    traceparent = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01"
    queue_id, options_back, definition_back = run(devd, SET_EVERYTHING, headers={"traceparent": traceparent})
    (created,) = devd.records(JQ + "CreateQueue")
    assert attrs_of(created) == QUEUE_KEYS
    http, cli = devd.records(JQ + "ScheduleJob")
    # The connector's own keys: the queue, and the traceparent of the traced web request.
    own = {2: queue_id, **({24: traceparent} if run.web else {})}
    assert attrs_of(http) == {**HTTP_JOB_KEYS, **own}
    assert attrs_of(cli) == {**CLI_JOB_KEYS, **own}
    # What the daemon stored comes back whole through the reader.
    assert options_back and definition_back


def daemon_job(job_id, status):
    """A job as the daemon writes it, with values the client never wrote."""
    attrs = {
        "3": {"string_value": b64("from-daemon")}, "6": {"string_value": b64("https://d.test/x")},
        "15": {"int_value": "7"}, "16": {"int_value": "2"}, "17": {"string_value": b64("raw")},
        "12": {"json_value": b64('{"b":2}')}, "13": {"json_value": b64('{"7":"seven","H":"h"}')},
        "14": {"json_value": b64('{"q":"x"}')}, "8": {"string_value": b64("5 4 * * *")},
        "5": {"int_value": "2"}, "9": {"int_value": "45"}, "10": {"int_value": "6"}, "11": {"int_value": "12"},
        "23": {"int_value": "90"}, "22": {"int_value": "3"}, "21": {"int_value": "1"}, "19": {"bool_value": True},
    }
    return {"job": {
        "job_id": {"id": str(job_id), "queue_id": {"name": b64("night"), "id": "1"}},
        "definition": {"type": 0, "body": b64("b=2"), "attrs": {"attrs": attrs}},
        "creation_time": "2031-01-02T03:04:05.123456789Z",
        "run_info": {"output": b64("done\0!"), "scheduled_time": "2031-01-02T04:05:00Z",
                     "completion_time": "2031-01-02T04:05:06.999999600Z", "retry_count": 4},
        "status": status,
    }}


READ_EVERYTHING = r"""
function everything($j) {
  $d = $j->getJobDefinition(); $o = $j->getJobOptions();
  return [
    "id" => $j->getId(), "queue" => $j->getQueueName(), "status" => $j->getStatus(), "retries" => $j->getRetryCount(),
    "output" => bin2hex($j->getOutput()), "created" => $j->getCreationTime()->format("U.u"),
    "scheduled" => $j->getScheduledTime()->format("U.u"), "completed" => $j->getCompletionTime()->format("U.u"),
    "schedule" => $j->getSchedule()->getSchedule(),
    "options" => [$o->getPriority(), $o->getTimeout(), $o->getAllowedRetries(), $o->getRetryWaitTime(),
                  $o->getMaxRetryWaitTime(), $o->getRetryAlgorithm(), $o->getPersistOutput(), $o->willValidateSsl()],
    "definition" => [get_class($d), $d->getName(), $d->getUrl(), $d->getMethod(), $d->getContentType(),
                     $d->getBody(), $d->getQueryStringArguments()],
    "headers" => $d->getHeaders(), "header_7" => isset($d->getHeaders()["7"]),
  ];
}
"""
READ_BACK = {
    "id": 41, "queue": "night", "status": 7, "retries": 4, "output": b"done\0!".hex(),
    "created": "1925089445.123457", "scheduled": "1925093100.000000", "completed": "1925093107.000000",
    "schedule": "5 4 * * *", "options": [2, 45, 6, 12, 90, 3, 1, True],
    # Method 7 is none the client knows.
    "definition": ["Pallix\\JobQueue\\HTTPJob", "from-daemon", "https://d.test/x", "undef", 2, "b=2", {"q": "x"}],
    "headers": {"7": "seven", "H": "h"}, "header_7": True,
}


CLI_JOB_ANSWER = {"jobs": [{
    "job_id": {"id": "42", "queue_id": {"name": b64("night"), "id": "1"}},
    "definition": {"type": 1, "attrs": {"attrs": {
        "3": {"string_value": b64("cli-from-daemon")}, "6": {"string_value": b64("php /srv/x.php")},
        "13": {"json_value": b64('{"5":"five","PATH":"/bin"}')},
        "7": {"timestamp_value": "2031-01-02T04:05:00.000001Z"}}}},
    "run_info": {}, "status": 1}]}


def test_answers_written_by_the_daemon_read_back_through_every_getter():
    with Devd(args=["--answer", JQ + "GetJob=" + json.dumps(daemon_job(41, 7)),
                    "--answer", JQ + "GetJobs=" + json.dumps(CLI_JOB_ANSWER)]) as devd:
        out = run_php(devd, READ_EVERYTHING + r"""
$q = (new J\JobQueue())->getDefaultQueue();
$mine = $q->scheduleJob(new J\CLIJob("true"));
$before = [$mine->getId(), $mine->getStatus(), $mine->getOutput()];
$mine->refresh();
[$cli] = $q->getJobs();
$d = $cli->getJobDefinition();
echo json_encode(["got" => everything($q->getJob(41)), "before" => $before, "refreshed" => everything($mine),
  "cli" => [get_class($d), $d->getName(), $d->getCommand(), $d->getEnv(), isset($d->getEnv()["5"]),
            $cli->getSchedule()->getSchedule()->format("U.u"), $cli->getStatus()]]);
""")
        # refresh() asks by the job's own id, without a queue, and takes the answer whole.
        refresh = devd.records(JQ + "GetJob")[0]["message"]["job"]
        assert refresh == {"id": str(out["before"][0])}
    assert out["got"] == READ_BACK
    assert out["before"] == [1, 0, None]
    assert out["refreshed"] == READ_BACK
    assert out["cli"] == ["Pallix\\JobQueue\\CLIJob", "cli-from-daemon", "php /srv/x.php",
                          {"5": "five", "PATH": "/bin"}, True, "1925093100.000001", 1]


def test_a_queue_written_by_the_daemon_reads_back_with_its_default_options():
    queue = {"queue": {"queue_id": {"name": b64("q9"), "id": "9"}, "status": 1, "attrs": {"attrs": {
        "2": {"int_value": "3"}, "4": {"int_value": "2"}, "5": {"int_value": "45"}, "6": {"int_value": "6"},
        "7": {"int_value": "12"}, "19": {"int_value": "90"}, "18": {"int_value": "3"}, "16": {"int_value": "1"},
        "14": {"bool_value": False}, "25": {"int_value": "1"}}}}}
    with Devd(args=["--answer", JQ + "GetQueue=" + json.dumps(queue)]) as devd:
        out = run_php(devd, r"""
$q = (new J\JobQueue())->getQueue("q9");
$d = $q->getDefinition(); $o = $d->getDefaultJobOptions();
echo json_encode([$q->getName(), $q->getId(), $q->getStatus(), $d->getPriority(),
  [$o->getPriority(), $o->getTimeout(), $o->getAllowedRetries(), $o->getRetryWaitTime(),
   $o->getMaxRetryWaitTime(), $o->getRetryAlgorithm(), $o->getPersistOutput(), $o->willValidateSsl()]]);
""", ini={"pallix.log_file_cli": "/dev/stderr", "pallix.log_verbosity_level": 1})
    assert out == ["q9", 9, 1, 3, [2, 45, 6, 12, 90, 3, 1, False]]


def silent_listener():
    """A TCP port that takes connections and never says a word: a daemon that never answers."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen()
    held = []

    def accept():
        while True:
            try:
                held.append(server.accept()[0])
            except OSError:  # closed by the test
                return

    threading.Thread(target=accept, daemon=True).start()
    return server, f"tcp://127.0.0.1:{server.getsockname()[1]}"


@pytest.mark.parametrize("endpoint", ["default", "explicit"])
def test_the_connection_time_out_bounds_every_call_on_every_endpoint(endpoint):
    server, silent = silent_listener()
    try:
        argument = '"' + silent + '"' if endpoint == "explicit" else ""
        proc = php_script(types.SimpleNamespace(endpoint=silent), f"""
$jq = new J\\JobQueue({argument});
$begin = hrtime(true);
$failed = attempt(fn() => $jq->getQueues());
echo json_encode([$failed, (hrtime(true) - $begin) / 1e9]);
""", {"pallix.jobqueue.daemon_connection_timeout": 1})
    finally:
        server.close()
    assert proc.returncode == 0, (proc.stdout, proc.stderr)
    failed, seconds = json.loads(proc.stdout.strip().splitlines()[-1])
    assert failed.startswith("Pallix\\JobQueue\\Exception\\NetworkError: ")
    # One second, not the transport's own two (loosely: the machine may be busy).
    assert 0.9 <= seconds < 1.8, seconds


def test_a_longer_time_out_waits_for_a_slow_daemon_and_a_late_answer_is_not_taken(run):
    # The process client's own time-out is 2 seconds; the job queue's 3 seconds are honoured.
    with Devd(args=["--delay", f"{JQ}GetQueues=2400", "--delay", f"{JQ}HasQueue=3600"]) as devd:
        out = run(devd, """
$jq = new J\\JobQueue();
echo json_encode([count($jq->getQueues()), attempt(fn() => $jq->hasQueue("x")), $jq->getQueue("default")->getId()]);
""")
    assert out[0] == 1
    assert out[1] == ("Pallix\\JobQueue\\Exception\\NetworkError: Pallix\\JobQueue\\JobQueue::hasQueue(): "
                      "Timed out waiting for the daemon's answer")
    assert out[2] == 1


def test_a_second_endpoint_logs_in_and_names_itself_as_the_process_does(run):
    with Devd() as devd, Devd() as other:
        out = run(devd, f"""
$jq = new J\\JobQueue();
$second = new J\\JobQueue("{other.endpoint}");
$foreign = attempt(fn() => $second->deleteQueue($jq->getDefaultQueue()));
echo json_encode([count($second->getQueues()), $foreign]);
""", ini={"pallix.node_name": "node-7"})
        assert out[0] == 1
        assert out[1].endswith("The Queue object does not belong to this Job Queue connection")
        # The same Login, under the same client name, as the process client's.
        (login,) = other.records("pallix.rpc.v1.DaemonService/Login")
        process_logins = devd.records("pallix.rpc.v1.DaemonService/Login")
        assert login["peer"] == "node-7" and login["message"]["node_name"] == "node-7"
        assert login["message"] in [r["message"] for r in process_logins if r["peer"] == "node-7"]
        assert len(other.records(JQ + "GetQueues")) == 1


def test_job_definitions_log_their_life_at_trace_level(devd, tmp_path):
    log = tmp_path / "pallix.log"
    run_php(devd, r"""
$q = (new J\JobQueue())->getDefaultQueue();
$q->scheduleJob(clone new J\HTTPJob("https://host/x"));
$q->scheduleJob(clone new J\CLIJob("true"));
echo json_encode(count($q->getJobs()));
""", {"pallix.log_file_cli": log, "pallix.log_verbosity_level": 4})
    texts = {re.sub(r"0x[0-9a-f]+", "ADDR", line.split(": ", 1)[1]) for line in log.read_text().splitlines()
             if "[trace]" in line and re.search(r"JobDefinition |HttpJob |CliJob ", line)}
    assert texts == {f"{kind} ADDR {what}" for kind in ("JobDefinition", "JobQueue::HttpJob instance",
                                                        "JobQueue::CliJob instance")
                     for what in ("created", "created and initialized from protobuf", "destroyed")}
