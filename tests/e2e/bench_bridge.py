#!/usr/bin/env python3
"""Figures for the command bridge of the real program under Xvfb (not a test):

    tests/e2e/bench_bridge.py BUILD_DIR [CALLS]

Prints the time from start to the tray icon on the bus, and the round trip of page calls measured
inside the page: one at a time and all at once, for a command answered on the main thread
(get_thumbnail_progress), a name no handler takes, and a 1 MB argument. The page's clock is coarse
(about 1 ms), so each figure is a batch's time divided by its number of calls.
"""

import sys
import time

from harness import Harness

SEQUENTIAL = """
var done = arguments[arguments.length - 1];
var name = arguments[0], args = arguments[1], count = arguments[2];
var start = performance.now();
function one(i) {
  if (i === count) { done(performance.now() - start); return; }
  window.__ZELVORA__.invoke(name, args).then(next, next);
  function next() { one(i + 1); }
}
one(0);
"""

PARALLEL = """
var done = arguments[arguments.length - 1];
var name = arguments[0], args = arguments[1], count = arguments[2];
var start = performance.now();
var calls = [];
for (var i = 0; i < count; i++) calls.push(window.__ZELVORA__.invoke(name, args).catch(function () {}));
Promise.all(calls).then(function () { done(performance.now() - start); });
"""


def main(argv):
    build_dir = argv[1]
    count = int(argv[2]) if len(argv) > 2 else 300
    with Harness(build_dir, "bench-bridge") as h:
        started = time.monotonic()
        program = h.launch(automation=True, automation_window="zelvora")
        h.wait_tray(30)
        print("start to tray icon on the bus: %.0f ms" % ((time.monotonic() - started) * 1000))
        driver = h.webdriver(program)
        driver.navigate("app://localhost/index.html?view=settings")
        cases = [("get_thumbnail_progress", {}), ("no_such_command", {}),
                 ("no_such_command", {"blob": "x" * 1_000_000})]
        for name, args in cases:
            label = name + (" (1 MB argument)" if args else "")
            n = count if not args else max(count // 10, 10)
            driver.execute_async(SEQUENTIAL, name, args, min(n, 20))  # warm-up
            one_by_one = driver.execute_async(SEQUENTIAL, name, args, n)
            at_once = driver.execute_async(PARALLEL, name, args, n)
            print("%-36s %d calls one at a time: %.3f ms per call; all at once: %.3f ms per call"
                  % (label, n, one_by_one / n, at_once / n))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
