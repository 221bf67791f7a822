"""The worker count of the process-wide pool: get_num_threads and set_num_threads, the
FWN_NUM_THREADS and OMP_NUM_THREADS variables in fresh interpreters, whole-array sums that depend
on the count only, and the RuntimeWarnings about invalid FWN_ variables."""

import json
import os
import struct
import subprocess
import sys
import threading

import pytest

import ferrowyn as fw
from checks import HANG_SECONDS, package_env, raises

RANGE_MESSAGE = "number of threads must be between 1 and 1024, got {}"
EXPECTED_COUNT = "(expected a whole number from 1 to 1024)"
LARGE = 250_007  # elements: past the parallel threshold of 100,000


@pytest.fixture(autouse=True)
def keep_count():
    """Each test leaves the process's worker count as it found it."""
    previous = fw.get_num_threads()
    yield
    fw.set_num_threads(previous)


def default_count():
    """The count of a fresh interpreter without either variable: one per logical processor."""
    return os.cpu_count() or 2


def float_values(n):
    """Values whose float sums depend visibly on the order of additions."""
    return [((i * 7919) % 10007 - 5003) * 1.0e-3 + (1.0e6 if i % 1013 == 0 else 0.0)
            for i in range(n)]


def simulated_sum(values, workers, rounding):
    """The whole-array sum with `workers` workers: chunks of ceil(n / workers) elements, each
    summed left to right, the chunk sums added to 0 in chunk order; `rounding` rounds each
    addition to the element type."""
    length = -(-len(values) // workers)
    total = rounding(0.0)
    for begin in range(0, len(values), length):
        chunk = rounding(0.0)
        for v in values[begin:begin + length]:
            chunk = rounding(chunk + v)
        total = rounding(total + chunk)
    return total


def as_f32(x):
    """`x` rounded to the nearest f32."""
    return struct.unpack("f", struct.pack("f", x))[0]


@pytest.mark.parametrize(
    "name, signature",
    [
        ("get_num_threads", "get_num_threads() -> int"),
        ("set_num_threads", "set_num_threads(n: int) -> int"),
    ],
)
def test_signatures(name, signature):
    assert getattr(fw, name).__doc__.splitlines()[0] == signature


def test_set_returns_the_previous_count():
    fw.set_num_threads(3)
    assert fw.set_num_threads(5) == 3
    assert fw.get_num_threads() == 5
    assert fw.set_num_threads(n=1) == 5
    assert fw.set_num_threads(1024) == 1
    assert fw.get_num_threads() == 1024


@pytest.mark.parametrize(
    "value, error, message",
    [
        (0, ValueError, RANGE_MESSAGE.format(0)),
        (-3, ValueError, RANGE_MESSAGE.format(-3)),
        (1025, ValueError, RANGE_MESSAGE.format(1025)),
        (2**64, ValueError, RANGE_MESSAGE.format(2**64)),
        (True, TypeError, "number of threads must be an int, not 'bool'"),
        (2.0, TypeError, "number of threads must be an int, not 'float'"),
        ("2", TypeError, "number of threads must be an int, not 'str'"),
        (None, TypeError, "number of threads must be an int, not 'NoneType'"),
    ],
)
def test_bad_counts_are_refused_and_change_nothing(value, error, message):
    fw.set_num_threads(3)
    raises(error, message, fw.set_num_threads, value)
    assert fw.get_num_threads() == 3


@pytest.mark.parametrize("workers", [1, 2, 3, 7])
def test_sums_follow_the_chunks_of_the_count(workers):
    values = float_values(LARGE)
    f64 = fw.array(values)
    f32 = fw.array(values, dtype=fw.f32)
    fw.set_num_threads(workers)
    assert f64.sum() == simulated_sum(values, workers, float)
    assert f32.sum() == simulated_sum([as_f32(v) for v in values], workers, as_f32)


def test_sums_differ_between_counts_but_never_between_runs():
    a = fw.array(float_values(LARGE))
    sums = {}
    for workers in [2, 7, 2, 7]:
        fw.set_num_threads(workers)
        sums.setdefault(workers, set()).add(a.sum())
    assert all(len(s) == 1 for s in sums.values())
    assert sums[2] != sums[7]


def test_calls_in_other_threads_keep_their_count():
    a = fw.array(float_values(LARGE))
    fw.set_num_threads(2)
    two = a.sum()
    fw.set_num_threads(3)
    three = a.sum()
    results = []
    stop = threading.Event()

    def reduce_until_stopped():
        while not stop.is_set():
            results.append(a.sum())

    callers = [threading.Thread(target=reduce_until_stopped) for _ in range(2)]
    for c in callers:
        c.start()
    for round_ in range(20):
        fw.set_num_threads(2 + round_ % 2)
    stop.set()
    for c in callers:
        c.join()
    assert set(results) <= {two, three}


def fresh_interpreter(tmp_path, **variables):
    """(stdout as JSON, RuntimeWarning messages) of a fresh interpreter that imports ferrowyn
    with the environment `variables` (None removes one) and reports its count."""
    script = (
        "import json, warnings\n"
        "with warnings.catch_warnings(record=True) as caught:\n"
        "    warnings.simplefilter('always')\n"
        "    import ferrowyn as fw\n"
        "    fw.ones(200_000).sum()\n"
        "print(json.dumps([fw.get_num_threads(),\n"
        "                  [str(w.message) for w in caught if w.category is RuntimeWarning]]))\n"
    )
    env = package_env(**{"FWN_NUM_THREADS": None, "OMP_NUM_THREADS": None,
                         "FWN_GEMM_BACKEND": None, "FWN_BLOCK_CACHE_BYTES": None, **variables})
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=HANG_SECONDS, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize(
    "fwn, omp, count",
    [
        (None, None, "default"),
        ("3", None, 3),
        ("", None, "default"),
        (None, "1", 1),
        (None, "1,4", 1),
        (None, "100000", "default"),
        (None, "many", "default"),
        ("5", "1", 5),
    ],
)
def test_environment_sets_the_count(fwn, omp, count, tmp_path):
    # FWN_NUM_THREADS wins; OMP_NUM_THREADS only bounds the default.
    found, warnings = fresh_interpreter(tmp_path, FWN_NUM_THREADS=fwn, OMP_NUM_THREADS=omp)
    assert found == (default_count() if count == "default" else count)
    assert warnings == []


@pytest.mark.parametrize(
    "variables, messages",
    [
        (
            {"FWN_NUM_THREADS": "0", "OMP_NUM_THREADS": "1"},
            [f"FWN_NUM_THREADS='0' is invalid {EXPECTED_COUNT}; using 1"],
        ),
        (
            {"FWN_NUM_THREADS": "four"},
            [f"FWN_NUM_THREADS='four' is invalid {EXPECTED_COUNT}; using {default_count()}"],
        ),
        (
            {"FWN_BLOCK_CACHE_BYTES": "64M"},
            ["FWN_BLOCK_CACHE_BYTES='64M' is invalid (expected a number of bytes in decimal); "
             "using 268435456"],
        ),
        (
            {"FWN_GEMM_BACKEND": "AVX2"},
            ["FWN_GEMM_BACKEND='AVX2' is invalid (expected scalar, avx2, avx512 or blas); "
             "using automatic"],
        ),
        ({"FWN_GEMM_BACKEND": "blas", "FWN_BLOCK_CACHE_BYTES": "0"}, []),
        (
            {"FWN_NUM_THREADS": "2000", "FWN_GEMM_BACKEND": "fast",
             "FWN_BLOCK_CACHE_BYTES": "-1"},
            [
                "FWN_BLOCK_CACHE_BYTES='-1' is invalid (expected a number of bytes in decimal); "
                "using 268435456",
                "FWN_GEMM_BACKEND='fast' is invalid (expected scalar, avx2, avx512 or blas); "
                "using automatic",
                f"FWN_NUM_THREADS='2000' is invalid {EXPECTED_COUNT}; using {default_count()}",
            ],
        ),
    ],
)
def test_invalid_values_warn_once_at_import(variables, messages, tmp_path):
    _, warnings = fresh_interpreter(tmp_path, **variables)
    assert warnings == messages


def test_warning_points_at_the_import(tmp_path):
    script = tmp_path / "app.py"
    script.write_text("import ferrowyn\n")
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          timeout=HANG_SECONDS, env=package_env(FWN_NUM_THREADS="x"),
                          cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stderr.startswith(f"{script}:1: RuntimeWarning: FWN_NUM_THREADS='x' is invalid")
