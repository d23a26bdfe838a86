"""A busy machine beside a benchmark: the page cache dropped, processes that read a folder in a
loop, and processes that spin the CPU."""

import contextlib
import os
import subprocess
import sys
import time


def drop_page_cache():
    """Drops the page cache, so that the photos are read from the disk again."""
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


READ_LOOP = 'while :; do find "$1" -type f -print0 | shuf -z | xargs -0 -n 64 cat > /dev/null; done'


def start_readers(folder, count):
    """Processes that read every file of folder in a loop, each in its own process group (stopped
    by stop_readers), each in an order of its own, so that they do not read through each other's cache."""
    if not folder:
        return []
    readers = []
    for _ in range(max(1, count)):
        readers.append(subprocess.Popen(["sh", "-c", READ_LOOP, "reader", folder], start_new_session=True,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1)
    return readers


def start_spinners(count, together=False):
    """Processes that spin the CPU, each in a session of its own, or all in one (as the compilers
    of a build started from one terminal are): with the scheduler's groups per session, each
    session of its own takes a share as large as the whole program's."""
    spin = [sys.executable, "-c", "while True: pass"]
    if together and count:
        loop = 'for _ in $(seq %d); do "$@" & done; wait' % count
        return [subprocess.Popen(["sh", "-c", loop, "spinners"] + spin, start_new_session=True)]
    return [subprocess.Popen(spin, start_new_session=True) for _ in range(count)]


def stop_readers(readers):
    for reader in readers:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(reader.pid, 15)
        reader.wait()
