"""What /proc tells of the program's processes: the resident size (VmRSS) of the main process and
of its page processes (the WebKitWebProcess children), their peaks sampled on a thread, and CPU
seconds."""

import os
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import children_of  # noqa: E402


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def web_process_rss(program):
    """The summed VmRSS of the program's WebKitWebProcess children, in MB."""
    total = 0
    for pid in children_of(program.popen.pid):
        try:
            with open("/proc/%d/comm" % pid) as f:
                name = f.read().strip()
        except OSError:
            continue
        if name.startswith("WebKitWebProces"):
            total += rss_kib(pid)
    return total / 1024


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Peaks:
    """The peak VmRSS of the main process and of the page processes, sampled on a thread."""

    def __init__(self, program):
        self.program, self.main, self.web = program, 0, 0
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            self.main = max(self.main, rss_kib(self.program.popen.pid) / 1024)
            self.web = max(self.web, web_process_rss(self.program))
            time.sleep(0.5)

    def reset(self):
        self.main = self.web = 0

    def end(self):
        self.stop = True
        self.thread.join()
