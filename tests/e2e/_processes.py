"""The processes an end-to-end test starts: each is stopped by its id, with every process it started."""

import os
import signal
import subprocess
import time

from _waiting import TimedOut


def children_of(pid):
    """Process ids of every descendant of pid, deepest last."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        parents.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def pid_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except OSError:
        return False


def stop_pid(pid, grace=3.0):
    """Ends one process by its id: SIGTERM, then SIGKILL after the grace time."""
    if not pid_alive(pid):
        return
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    end = time.monotonic() + grace
    while pid_alive(pid) and time.monotonic() < end:
        time.sleep(0.05)
    if pid_alive(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Process:
    def __init__(self, name, popen, out_path=None, err_path=None):
        self.name = name
        self.popen = popen
        self.pid = popen.pid
        self.out_path = out_path
        self.err_path = err_path

    def alive(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimedOut("%s (pid %d) did not end within %.1f s" % (self.name, self.pid, timeout))

    def stdout(self):
        return _read(self.out_path)

    def stderr(self):
        return _read(self.err_path)

    def stop(self):
        """Stops the process and every process it started, each by its id."""
        descendants = children_of(self.pid)
        stop_pid(self.pid)
        for pid in reversed(descendants):
            stop_pid(pid, grace=1.0)
        try:
            self.popen.wait(2)
        except subprocess.TimeoutExpired:
            pass


def _read(path):
    if not path or not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()

