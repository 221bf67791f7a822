"""The cache of freed large blocks: its limit from Python and the environment, zeroed results in
reused blocks, and a resident size that stays flat in loops of large operations."""

import gc
import subprocess
import sys

import pytest

import ferrowyn as fw
from checks import HANG_SECONDS, package_env, raises
from test_leaks import UNDER_SANITIZER, resident_bytes

MIB = 1 << 20
DEFAULT_LIMIT = 256 * MIB
LARGE = 1_000_000  # elements: an f64 array of this length is past the 4 MiB threshold


@pytest.fixture(autouse=True)
def keep_limit():
    """Each test leaves the process's limit as it found it."""
    previous = fw.block_cache_limit()
    yield
    fw.set_block_cache_limit(previous)


@pytest.mark.parametrize(
    "name, signature",
    [
        ("block_cache_limit", "block_cache_limit() -> int"),
        ("set_block_cache_limit", "set_block_cache_limit(nbytes: int) -> int"),
    ],
)
def test_signatures(name, signature):
    assert getattr(fw, name).__doc__.splitlines()[0] == signature


def test_set_returns_the_previous_limit():
    fw.set_block_cache_limit(3 * MIB)
    assert fw.set_block_cache_limit(5 * MIB) == 3 * MIB
    assert fw.block_cache_limit() == 5 * MIB
    assert fw.set_block_cache_limit(nbytes=0) == 5 * MIB
    assert fw.block_cache_limit() == 0
    assert fw.set_block_cache_limit(2**64 - 1) == 0
    assert fw.set_block_cache_limit(2**63) == 2**64 - 1
    assert fw.set_block_cache_limit(True) == 2**63  # any integer, as range() takes them


@pytest.mark.parametrize(
    "value, error, message",
    [
        (-1, ValueError, "block cache limit cannot be negative"),
        (-(2**63), ValueError, "block cache limit cannot be negative"),
        (2**64, OverflowError, None),
        (1.5, TypeError, "'float' object cannot be interpreted as an integer"),
        ("1", TypeError, "'str' object cannot be interpreted as an integer"),
        (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
    ],
)
def test_bad_limits_are_refused_and_change_nothing(value, error, message):
    fw.set_block_cache_limit(7 * MIB)
    if message is None:
        with pytest.raises(error):
            fw.set_block_cache_limit(value)
    else:
        raises(error, message, fw.set_block_cache_limit, value)
    assert fw.block_cache_limit() == 7 * MIB


@pytest.mark.parametrize(
    "text, limit",
    [
        (None, DEFAULT_LIMIT),
        ("", DEFAULT_LIMIT),
        ("0", 0),
        ("1048576", MIB),
        ("-5", DEFAULT_LIMIT),
        ("64M", DEFAULT_LIMIT),
        ("99999999999999999999", DEFAULT_LIMIT),
    ],
)
def test_environment_sets_the_limit_once(text, limit, tmp_path):
    env = package_env(FWN_BLOCK_CACHE_BYTES=text)
    # Changing the variable after the first use has no effect: it is read once.
    script = (
        "import os, ferrowyn as fw\n"
        "first = fw.block_cache_limit()\n"
        "os.environ['FWN_BLOCK_CACHE_BYTES'] = '12345'\n"
        "(fw.ones(2_000_000) + 1.0).sum()\n"
        "print(first, fw.block_cache_limit())\n"
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=HANG_SECONDS, env=env, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(limit), str(limit)]


@pytest.mark.parametrize("dtype", ["bool", "i32", "i64", "f32", "f64"])
@pytest.mark.parametrize("make", ["zeros", "empty"])
def test_results_in_reused_blocks_start_at_zero(dtype, make):
    fw.set_block_cache_limit(DEFAULT_LIMIT)
    dt = getattr(fw, dtype)
    shape = (1000, 4000)  # 4 MB of bool, 16 or 32 MB of the others
    for _ in range(2):
        dirty = fw.full(shape, True if dtype == "bool" else 1, dtype=dt)  # cached when dropped
        del dirty
        z = getattr(fw, make)(shape, dtype=dt)
        view = memoryview(z)
        assert not any(view.cast("B"))
        del view, z


def test_reused_blocks_hold_correct_results():
    fw.set_block_cache_limit(DEFAULT_LIMIT)
    a = fw.arange(0.0, float(LARGE))
    b = fw.full(LARGE, 2.0)
    for _ in range(5):
        total = a + b
        assert total[0] == 2.0 and total[LARGE - 1] == LARGE + 1.0
        assert (a * 2.5)[LARGE - 1] == (LARGE - 1) * 2.5
        del total


def large_operations(a, b):
    """One round of large results of several sizes, each dropped at once."""
    a + b
    a * 2.5
    a.astype(fw.f32)
    fw.zeros((3, LARGE))
    a.reshape((1000, 1000)).T
    b.copy()


@pytest.mark.skipif(UNDER_SANITIZER, reason="a sanitizer's quarantine holds freed blocks back")
@pytest.mark.parametrize("limit", [DEFAULT_LIMIT, 32 * MIB, 0], ids=["default", "small", "off"])
def test_resident_size_stays_flat(limit):
    fw.set_block_cache_limit(limit)
    a = fw.arange(0.0, float(LARGE))
    b = fw.full(LARGE, 0.5)
    gc.collect()
    baseline = resident_bytes()
    for _ in range(20):  # the cache, and the C heap for the smaller results, settle
        large_operations(a, b)
    warm = resident_bytes()
    for _ in range(100):
        large_operations(a, b)
    grown = resident_bytes() - warm
    # One block kept per round would grow the process by at least 400 MB; the slack allows for
    # the C heap's trimming. The cache itself holds at most its limit.
    assert grown < 16 * MIB
    assert warm - baseline < limit + 16 * MIB
