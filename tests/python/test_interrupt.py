"""Long calls release the interpreter lock, so other Python threads run meanwhile, and stop with
a pending KeyboardInterrupt between blocks of work, leaving their arguments unchanged; a forked
child and an exit during such a call are unaffected."""

import _thread
import os
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

import ferrowyn as fw
from checks import package_env

TIMEOUT = 60  # seconds; only ever reached when a call fails to release or to stop


def matrix(n, dtype=fw.f64):
    """A dense symmetric positive-definite n x n matrix: every routine runs to its end on it."""
    return (fw.ones((n, n)) + fw.diag(fw.full((n,), float(n)))).astype(dtype)


LONG_CALLS = {
    "matmul": lambda a: a @ a,
    "inv": fw.inv,
    "solve": lambda a: fw.solve(a, a),
    "eig": lambda a: fw.eig(a[:300, :300]),
}


@pytest.mark.parametrize("call", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_other_threads_run_during_a_long_call(call):
    # With a switch interval far longer than the call, the counting thread gets the lock only
    # if the call releases it: counting is done inside the call or not at all.
    a = matrix(700)
    go = threading.Event()
    counted = []

    def count():
        go.wait(TIMEOUT)
        for i in range(1000):
            counted.append(i)

    counter = threading.Thread(target=count)
    counter.start()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(TIMEOUT)
    try:
        go.set()
        call(a)
        during = len(counted)
    finally:
        sys.setswitchinterval(interval)
    counter.join(TIMEOUT)
    assert during == 1000


def test_sigint_stops_a_long_inverse_with_arguments_unchanged():
    # The first SIGINT is only noted; a second one, sent once the first was handled, raises.
    # Both handlers run inside the call only if it polls: otherwise the signals wait for its
    # end, and the single handler run that follows raises nothing.
    a = matrix(1500, fw.i64)
    before = bytes(memoryview(a))
    handled = threading.Event()
    calls = []

    def handler(signum, frame):
        calls.append(signum)
        handled.set()
        if len(calls) == 2:
            raise KeyboardInterrupt

    def send():
        threading.Event().wait(0.2)
        _thread.interrupt_main()
        if handled.wait(TIMEOUT):
            _thread.interrupt_main()

    previous = signal.signal(signal.SIGINT, handler)
    sender = threading.Thread(target=send)
    try:
        sender.start()
        outcome = "finished"
        try:
            fw.inv(a)
        except KeyboardInterrupt:
            outcome = "interrupted"
        sender.join(TIMEOUT)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert outcome == "interrupted"
    assert bytes(memoryview(a)) == before


def test_fork_child_runs_long_calls(tmp_path):
    if not hasattr(os, "fork"):
        pytest.skip("needs os.fork")
    a = matrix(300)
    expected = bytes(memoryview(fw.inv(a)))
    result = tmp_path / "child"
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            code = 0 if bytes(memoryview(fw.inv(a))) == expected else 2
            result.write_text(str(len(bytes(memoryview(a @ a)))))
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    assert result.read_text() == str(300 * 300 * 8)


EXIT_SCRIPT = """
import threading
import ferrowyn as fw

n = 1200
a = fw.ones((n, n)) + fw.diag(fw.full((n,), float(n)))
threading.Thread(target=lambda: [fw.inv(a) for _ in range(100)], daemon=True).start()
threading.Event().wait(0.3)
"""


def test_exit_while_a_daemon_thread_is_in_a_released_call():
    # The daemon thread is stopped when it takes the lock back (after the call or at a poll):
    # it parks there, and the process exits with status 0.
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(EXIT_SCRIPT)],
                          capture_output=True, text=True, env=package_env(), timeout=TIMEOUT)
    assert proc.returncode == 0, proc.stderr
