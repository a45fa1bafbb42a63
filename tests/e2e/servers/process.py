"""Spawned server programs: each the leader of its own process group, reaped as a subreaper, and killed by a
watchdog process should the test process itself die."""

import atexit
import ctypes
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import time
from pathlib import Path

STOP_TIMEOUT = 10.0

# What a server's own logs say when one of its processes died badly: php-fpm's "child N exited on signal"
# (recorded at log_level debug while it stops), Apache's "child pid N exit signal", a C or libzmq assertion,
# a protobuf fatal error, an uncaught C++ exception, a core. A test that starts a server fails on any.
CRASH_SIGNS = re.compile(r"exited on signal|exit signal|still did not exit|Assertion failed|Assertion `"
                         r"|libprotobuf FATAL|terminate called|core dumped|possible coredump|Segmentation fault")
# Exit statuses of a server's leader that no stop of ours causes.
CRASH_SIGNALS = {signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGILL}


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port():
    """A loopback TCP port that was free a moment ago (start() retries when another process took it). It
    lies below the kernel's range for the local ports of outgoing connections, which the tests' own clients
    take by the thousand and which would otherwise take a chosen port before its server listens."""
    low = _ephemeral_low()
    for _ in range(100):
        port = random.randrange(10000, low) if low > 10100 else 0
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return s.getsockname()[1]
    raise RuntimeError("no free loopback port")


def _listening_sockets(port):
    """The socket links ("socket:[inode]") that listen on 127.0.0.1:port."""
    local = "%08X:%04X" % (struct.unpack("=I", socket.inet_aton("127.0.0.1"))[0], port)
    with open("/proc/net/tcp") as table:
        rows = [line.split() for line in table.readlines()[1:]]
    return {f"socket:[{row[9]}]" for row in rows if row[1] == local and row[3] == "0A"}


_PR_SET_CHILD_SUBREAPER = 36
try:
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
except (OSError, AttributeError):
    pass

_WATCHDOG_CODE = r"""
import os, shutil, signal, sys
held = {"group": set(), "dir": set()}
for line in sys.stdin:
    verb, kind, what = line.rstrip("\n").split(" ", 2)
    held[kind].add(what) if verb == "+" else held[kind].discard(what)
for pgid in held["group"]:
    try:
        os.killpg(int(pgid), signal.SIGKILL)
    except OSError:
        pass
if not os.environ.get("PALLIX_E2E_KEEP"):
    for path in held["dir"]:
        shutil.rmtree(path, ignore_errors=True)
"""


class _Watchdog:
    """Kills every registered process group and removes every registered directory once our end of its
    pipe closes, however this process ends."""

    def __init__(self):
        self._proc = None

    def _send(self, verb, kind, what):
        if self._proc is None:
            self._proc = subprocess.Popen([sys.executable, "-c", _WATCHDOG_CODE], stdin=subprocess.PIPE,
                                          start_new_session=True, text=True)
        self._proc.stdin.write(f"{verb} {kind} {what}\n")
        self._proc.stdin.flush()

    def hold(self, kind, what):
        self._send("+", kind, what)

    def release(self, kind, what):
        self._send("-", kind, what)

    def close(self):
        if self._proc is not None:
            self._proc.stdin.close()
            self._proc.wait()
            self._proc = None


_watchdog = _Watchdog()
atexit.register(_watchdog.close)


def _proc_stat(pid):
    """(state, ppid, pgrp) of a process, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[2])


def _processes():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = _proc_stat(int(entry))
            if stat:
                yield int(entry), stat


def group_members(pgid):
    """Live (non-zombie) processes of a process group."""
    return [pid for pid, (state, _, pgrp) in _processes() if pgrp == pgid and state != "Z"]


def children_of(ppid):
    return [pid for pid, (state, parent, _) in _processes() if parent == ppid and state != "Z"]


class Process:
    """One spawned program, the leader of its own process group; its output goes to NAME.out."""

    def __init__(self, name, argv, directory, env=None, stop_signal=signal.SIGTERM, stop_group=False):
        self.name = name
        self.stop_signal = stop_signal
        self.stop_group = stop_group
        self.output = directory / f"{name}.out"
        with open(self.output, "ab") as out:
            self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                          env={**os.environ, **(env or {})}, start_new_session=True)
        self.pid = self.pgid = self.popen.pid
        # Processes of the group that outlived their parent are reaped here (we are their subreaper).
        self.orphan_crashes = []
        _watchdog.hold("group", self.pgid)

    def running(self):
        return self.popen.poll() is None

    def listens_on(self, port):
        """Whether a process of the group listens on 127.0.0.1:port (not merely anyone)."""
        sockets = _listening_sockets(port)
        for pid in group_members(self.pgid) if sockets else ():
            try:
                fds = os.listdir(f"/proc/{pid}/fd")
            except OSError:
                continue
            for fd in fds:
                try:
                    if os.readlink(f"/proc/{pid}/fd/{fd}") in sockets:
                        return True
                except OSError:
                    pass
        return False

    def signal(self, sig):
        try:
            os.kill(self.pid, sig)
        except ProcessLookupError:
            pass

    def _reap(self):
        self.popen.poll()
        for pid, (state, _, pgrp) in _processes():
            if pgrp == self.pgid and state == "Z" and pid != self.pid:
                try:
                    _, status = os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    continue
                if os.WIFSIGNALED(status) and os.WTERMSIG(status) in CRASH_SIGNALS:
                    self.orphan_crashes.append(f"{self.name}: orphaned process {pid} killed by signal "
                                               f"{os.WTERMSIG(status)}")

    def wait_exit(self, timeout):
        """Waits for the leader to exit; its exit status, or None on time-out."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def _wait_group(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            self._reap()
            if not group_members(self.pgid):
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.05)

    def stop(self, sig=None, timeout=STOP_TIMEOUT):
        """Signals the leader (its stop signal by default), then kills whatever of the group is still there."""
        if self.running():
            if self.stop_group:
                try:
                    os.killpg(self.pgid, sig or self.stop_signal)
                except ProcessLookupError:
                    pass
            else:
                self.signal(sig or self.stop_signal)
        if not self._wait_group(timeout):
            try:
                os.killpg(self.pgid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if not self._wait_group(5):
                raise RuntimeError(f"{self.name}: processes {group_members(self.pgid)} survive SIGKILL")
        self.popen.wait()
        _watchdog.release("group", self.pgid)
