"""Runs the end-to-end tests: every function test_*(build_dir) of the modules in this folder.
A file that defines no such function at its top level (a helper program) is not imported.

    runner.py BUILD_DIR [NAME-FILTER...]

Each test gets its own time bound (a module may set TIMEOUT, in seconds); a test that raises
harness.Skip is counted as skipped. A failing test runs once more; the tests that needed that are
named before the last line, which reads "N passed, M failed"; the exit status is non-zero when a
test failed, and when none passed or failed (no name matched the filters, or every test skipped).
"""

import importlib.util
import os
import re
import signal
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402

LIBRARY = {"harness.py", "runner.py"}
DEFAULT_TIMEOUT = 120


class Timeout(BaseException):
    pass


def on_alarm(signum, frame):
    raise Timeout()


def discover():
    tests = []
    for name in sorted(os.listdir(HERE)):
        if not name.endswith(".py") or name in LIBRARY or name.startswith("_"):
            continue
        with open(os.path.join(HERE, name), encoding="utf-8") as f:
            if not re.search(r"^def test_\w+\(", f.read(), re.M):
                continue
        spec = importlib.util.spec_from_file_location(name[:-3], os.path.join(HERE, name))
        module = importlib.util.module_from_spec(spec)
        try:
            spec.loader.exec_module(module)
        except Exception as error:  # noqa: BLE001 - reported as a failing test
            message = "".join(traceback.format_exception(error)).rstrip()

            def broken(build_dir, message=message):
                raise AssertionError("the module cannot be loaded:\n" + message)

            tests.append(("%s.<load>" % name[:-3], broken, 10))
            continue
        timeout = getattr(module, "TIMEOUT", DEFAULT_TIMEOUT)
        functions = [value for attr, value in vars(module).items()
                     if attr.startswith("test_") and callable(value) and hasattr(value, "__code__")]
        for function in sorted(functions, key=lambda f: f.__code__.co_firstlineno):
            tests.append(("%s.%s" % (name[:-3], function.__name__), function, timeout))
    return tests


def run_one(test, build_dir, timeout):
    signal.alarm(timeout)
    try:
        test(build_dir)
        return "PASS", ""
    except harness.Skip as skip:
        return "SKIP", str(skip)
    except Timeout:
        return "FAIL", "took longer than %d s" % timeout
    except BaseException as error:  # noqa: BLE001 - a failing test never stops the run
        if isinstance(error, KeyboardInterrupt):
            raise
        return "FAIL", "".join(traceback.format_exception(error)).rstrip()
    finally:
        signal.alarm(0)


def main(argv):
    if len(argv) < 2:
        print("usage: runner.py BUILD_DIR [NAME-FILTER...]", file=sys.stderr)
        return 2
    build_dir = os.path.abspath(argv[1])
    filters = argv[2:]
    if not os.path.exists(os.path.join(build_dir, "zelvora")):
        print("no program at %s/zelvora" % build_dir, file=sys.stderr)
        return 2
    passed = failed = skipped = 0
    retried = []
    signal.signal(signal.SIGALRM, on_alarm)
    for name, test, timeout in discover():
        if filters and not any(f in name for f in filters):
            continue
        start = time.monotonic()
        # A test drives a real desktop session, whose timing a loaded machine can upset: a failing
        # test runs once more, and its first failure is printed either way.
        for attempt in (1, 2):
            outcome, detail = run_one(test, build_dir, timeout)
            if outcome != "FAIL" or attempt == 2:
                break
            print("RETRY %s after a failure:\n    %s" % (name, detail.replace("\n", "\n    ")), flush=True)
            retried.append(name)
        elapsed = time.monotonic() - start
        if outcome == "PASS":
            passed += 1
        elif outcome == "SKIP":
            skipped += 1
        else:
            failed += 1
        print("%s %s (%.1f s)%s" % (outcome, name, elapsed, ("\n    " + detail.replace("\n", "\n    ")) if detail else ""),
              flush=True)
    if skipped:
        print("%d skipped" % skipped)
    if retried:
        print("%d failed on their first run: %s" % (len(retried), ", ".join(retried)))
    print("%d passed, %d failed" % (passed, failed))
    if not passed and not failed:
        print("no test ran: %s" % ("every test skipped" if skipped else "no test name matches the filters"),
              file=sys.stderr)
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
