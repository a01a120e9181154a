"""What the project's Python tests share: a failure and a skip of a case, a check, a wait for a
condition with a time limit, and children that end with the test (a broker, a generator)."""
import ctypes
import signal
import time


class Failed(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def wait_for(what, condition, seconds=30):
    """Polls `condition` until it holds; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise Failed("timed out waiting for " + what)
        time.sleep(0.02)


def dies_with_the_test():
    """For a child (preexec_fn): it ends when the test's process does, however that ends (a
    time limit's kill included), so that no broker or generator outlives its test."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
