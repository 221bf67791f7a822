"""Every thread of a pooled call runs under the IEEE default floating-point mode, whatever the
caller's mode, and the caller's mode comes back afterwards."""

import ctypes
import platform
import shutil
import subprocess

import pytest

import ferrowyn as fw

MXCSR_HELPER = """
#include <xmmintrin.h>
unsigned int get_mxcsr(void) { return _mm_getcsr(); }
void set_mxcsr(unsigned int value) { _mm_setcsr(value); }
"""
FAST_MATH_BITS = 0x8040  # flush-to-zero and denormals-are-zero, as fast-math libraries set them
EXCEPTION_FLAGS = 0x3F  # sticky flags, which any computation may raise
TINY = 1e-160  # its square, 1e-320, is subnormal


@pytest.fixture(scope="module")
def mxcsr(tmp_path_factory):
    """The MXCSR of the calling thread, read and written through a helper built here."""
    if platform.machine().lower() not in ("x86_64", "amd64"):
        pytest.skip("MXCSR exists on x86-64 only")
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the MXCSR helper")
    folder = tmp_path_factory.mktemp("mxcsr")
    (folder / "mxcsr.c").write_text(MXCSR_HELPER)
    library = folder / "libmxcsr.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(library),
                    str(folder / "mxcsr.c")], check=True, capture_output=True)
    helper = ctypes.CDLL(str(library))
    helper.get_mxcsr.restype = ctypes.c_uint
    helper.get_mxcsr.argtypes = []
    helper.set_mxcsr.restype = None
    helper.set_mxcsr.argtypes = [ctypes.c_uint]
    return helper


def first_column_only(rows, cols):
    """A rows x cols matrix of zeros but for TINY in column 0: each product row adds exactly one
    subnormal TINY * TINY, and zeros cost no subnormal arithmetic."""
    return fw.array([[TINY] + [0.0] * (cols - 1)] * rows)


def first_row_only(rows, cols):
    return fw.array([[TINY] * cols] + [[0.0] * cols] * (rows - 1))


SUBNORMAL = TINY * TINY  # Python computes it under the default mode: 1e-320, not 0

# Each call is large enough to be split over the pool, with the caller computing one share; each
# expected value is exact in IEEE arithmetic, subnormals kept.
CALLS = [
    ("matvec", lambda: fw.matvec(first_column_only(4000, 600), fw.full(600, TINY)).tolist(),
     [SUBNORMAL] * 4000),
    ("matmul", lambda: (fw.full((1024, 256), TINY) @ first_row_only(256, 256)).tolist(),
     [[SUBNORMAL] * 256] * 1024),
    ("sum", lambda: fw.full(300000, SUBNORMAL).sum(), SUBNORMAL * 300000),
]


@pytest.mark.parametrize("call, expected", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_one_result_under_a_fast_math_caller(mxcsr, call, expected):
    assert SUBNORMAL != 0.0
    assert call() == expected  # the pool now exists, started under the default mode
    saved = mxcsr.get_mxcsr()
    fast_math = saved | FAST_MATH_BITS
    mxcsr.set_mxcsr(fast_math)
    try:
        results = [call() for _ in range(30)]
        caller_mode = mxcsr.get_mxcsr() & ~EXCEPTION_FLAGS
    finally:
        mxcsr.set_mxcsr(saved)
    assert all(r == expected for r in results)
    assert caller_mode == fast_math & ~EXCEPTION_FLAGS
