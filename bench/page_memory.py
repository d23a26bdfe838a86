"""The memory of the program's page processes (its WebKitWebProcess children) and of its main
process, read from /proc: sizes, where a process's memory lies, samples taken on a thread, and
their summary."""

import os
import statistics
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import children_of  # noqa: E402

MB = 1024 * 1024


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def page_processes(program):
    return [pid for pid in children_of(program.popen.pid) if comm(pid).startswith("WebKitWebProces")]


def rollup(pid):
    """(Rss, Pss) of a process in bytes, or None when it is gone."""
    values = {}
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Rss", "Pss"):
                    values[key] = int(rest.split()[0]) * 1024
    except OSError:
        return None
    return values.get("Rss", 0), values.get("Pss", 0)


def breakdown(pid, top=5):
    """Where a process's resident memory lies, in MB: anonymous, file-backed and shared memory
    (Pss_Anon, Pss_File, Pss_Shmem of smaps_rollup) and the largest mappings by Rss, grouped by
    name ("[anon]" for the nameless ones), with how many mappings a file has when it is mapped more
    than once; None when the process is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            fields = {k: int(v.split()[0]) / 1024 for k, _, v in (line.partition(":") for line in f) if v.strip()
                      and v.split()[-1] == "kB"}
        groups, counts = {}, {}
        name = None
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = line.split()
                if head and "-" in head[0] and not head[0].endswith(":"):
                    name = head[5] if len(head) > 5 else "[anon]"
                    if name.startswith("/memfd:"):
                        name = "/memfd:" + name[len("/memfd:"):].split(" ")[0]
                    counts[name] = counts.get(name, 0) + 1
                elif head and head[0] == "Rss:" and name is not None:
                    groups[name] = groups.get(name, 0) + int(head[1]) / 1024
    except OSError:
        return None
    largest = sorted(groups.items(), key=lambda kv: -kv[1])[:top]
    return "Rss %.0f: anon %.0f, file %.0f, shmem %.0f (Pss); largest %s" % (
        fields.get("Rss", 0), fields.get("Pss_Anon", 0), fields.get("Pss_File", 0), fields.get("Pss_Shmem", 0),
        ", ".join("%s %.0f%s" % (os.path.basename(n) or n, v, " (%d maps)" % counts[n] if counts[n] > 1 and
                                 n.startswith("/") else "") for n, v in largest))


class Sampler:
    """Samples the page processes (and the main process) of a program every interval seconds on a
    thread of its own until stopped; `samples` holds (seconds, rss, pss, main rss, processes)."""

    def __init__(self, program, interval, cap_mb):
        self.program = program
        self.interval = interval
        self.cap = cap_mb * MB
        self.samples = []
        self.capped = False
        self.started = time.monotonic()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.started = time.monotonic()
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread.is_alive():
            self._thread.join()

    def sample(self):
        rss = pss = 0
        pids = page_processes(self.program)
        for pid in pids:
            values = rollup(pid)
            if values:
                rss += values[0]
                pss += values[1]
                if values[0] > self.cap:
                    self.capped = True
        main = rollup(self.program.popen.pid) or (0, 0)
        self.samples.append((time.monotonic() - self.started, rss, pss, main[0], len(pids)))

    def _run(self):
        while not self._stop.is_set():
            self.sample()
            self._stop.wait(self.interval)


def slope_per_hour(points):
    if len(points) < 2:
        return 0.0
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    den = sum((x - mx) ** 2 for x in xs)
    return 0.0 if den == 0 else sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den * 3600


def summary(samples, column):
    """start, steady, slope per hour and peak of one column of the samples, in MB."""
    live = [s for s in samples if s[4] > 0] or samples
    if not live:
        return None
    values = [(s[0], s[column] / MB) for s in live]
    third = len(values) // 3
    tail = values[-max(1, third):]
    return {"start": values[0][1], "steady": statistics.median(v for _, v in tail),
            "slope": slope_per_hour(values[third:]), "peak": max(v for _, v in values)}
