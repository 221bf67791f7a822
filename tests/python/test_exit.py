"""The interpreter exits cleanly while a daemon thread is inside a ferrowyn call that runs Python
code (an object's __index__): CPython ends such a thread at exit with pthread_exit, whose forced
unwind must not meet the bindings' frames."""

import subprocess
import sys
import textwrap

import pytest

from checks import package_env

SCRIPT = """
import threading, time
import ferrowyn as fw

inside = threading.Event()

class Slow:
    def __index__(self):
        inside.set()
        while True:
            time.sleep(0.01)

    def __buffer__(self, flags):
        return self.__index__()

threading.Thread(target=lambda: {call}, daemon=True).start()
inside.wait(60)
"""

TRIGGERS = {
    "zeros shape": "fw.zeros([Slow(), 2])",
    "from_coo indices": "fw.CsrMatrix.from_coo(2, 2, [Slow()], [0], [1.0])",
    "from_coo shape": "fw.CsrMatrix.from_coo(Slow(), 2, [0], [0], [1.0])",
    "sum axis": "fw.ones((2, 2)).sum(Slow())",
    "reshape": "fw.ones(4).reshape(Slow(), 2)",
    "index key": "fw.ones(4)[Slow()]",
    "set_block_cache_limit": "fw.set_block_cache_limit(Slow())",
    "CsrMatrix.at": "fw.CsrMatrix([[1.0, 0.0], [0.0, 2.0]]).at(Slow(), 0)",
}
if sys.version_info >= (3, 12):  # Python classes export buffers from 3.12 on
    TRIGGERS["buffer import"] = "fw.array(Slow())"
RUNS = 50
BATCH = 25  # interpreters started at once


def run_batch(script, count):
    procs = [subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=package_env(), text=True)
             for _ in range(count)]
    outcomes = []
    for proc in procs:
        try:
            _, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
        outcomes.append((proc.returncode, err))
    return outcomes


@pytest.mark.parametrize("call", TRIGGERS.values(), ids=TRIGGERS.keys())
def test_exit_while_a_daemon_thread_runs_python_code_inside_a_call(call):
    script = textwrap.dedent(SCRIPT).format(call=call)
    outcomes = [o for _ in range(RUNS // BATCH) for o in run_batch(script, BATCH)]
    # A thread stopped inside a method still holds its object, which nanobind may report as
    # leaked at exit; only the exit status matters here.
    assert [code for code, _ in outcomes] == [0] * RUNS, [err for _, err in outcomes][:3]
