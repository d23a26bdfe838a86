"""Waiting in the end-to-end tests: a poll with a time bound, and what it raises when the time runs out."""

import time


class TimedOut(AssertionError):
    pass


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    """Polls until predicate() gives a true value, which is returned."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise TimedOut("timed out waiting for " + what)
        time.sleep(interval)

