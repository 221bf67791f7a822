"""What the benchmark ran on: CPU, load, library versions and the GEMM path each side takes."""

import ctypes
import os

GEMM_LEVEL_NAMES = {0: "none", 1: "AVX2", 2: "AVX-512"}
# CPU flags that the module's automatic choice needs for its AVX-512 kernels (src/gemm.cpp).
AVX512_FLAGS = {"avx2", "avx512f", "avx512dq", "avx512vl"}


def cpuinfo_field(key):
    """Value of the first /proc/cpuinfo line whose key is `key`, or "" when there is none."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                name, _, value = line.partition(":")
                if name.strip() == key:
                    return value.strip()
    except OSError:
        pass
    return ""


def cpu_model():
    return cpuinfo_field("model name") or "unknown"


def cpu_flags():
    return set(cpuinfo_field("flags").split())


def load_average(values=None):
    """The 1-, 5- and 15-minute load averages, `values` or else the current ones, as text."""
    return " ".join(f"{x:.2f}" for x in values or os.getloadavg())


def gemm_choice():
    """(backend, level, how) of the module's GEMM dispatch in this environment.

    The module does not report its choice, so it is worked out here by the same rules from the
    CPU flags that the kernel lets processes use and from FWN_GEMM_BACKEND, which the module reads
    from this same environment.
    """
    flags = cpu_flags()
    automatic = 2 if AVX512_FLAGS <= flags else 1 if "avx2" in flags else 0
    forced = os.environ.get("FWN_GEMM_BACKEND", "")
    if forced == "scalar":
        backend, level = "scalar", 0
    elif forced == "avx2":
        backend, level = "simd", 1 if "avx2" in flags else 0
    elif forced == "avx512":
        backend, level = "simd", automatic
    else:  # "blas" has no library behind it and falls back like any other name
        backend, level = ("simd" if automatic else "scalar"), automatic
    how = f"forced by FWN_GEMM_BACKEND={forced}" if forced else "automatic, FWN_GEMM_BACKEND unset"
    return backend, GEMM_LEVEL_NAMES[level], how


def describe_gemm():
    backend, level, how = gemm_choice()
    return f"{backend} backend, {level} kernels ({how})"


def blas_library():
    """The BLAS that NumPy loaded into this process, with its OpenBLAS core type if it has one."""
    with open("/proc/self/maps") as f:
        paths = {line.split()[-1] for line in f if "openblas" in line or "libblas" in line}
    for path in sorted(paths):
        try:
            lib = ctypes.CDLL(path)
            lib.openblas_get_corename.restype = ctypes.c_char_p
            return (f"OpenBLAS {lib.openblas_get_corename().decode()}, "
                    f"{lib.openblas_get_num_threads()} threads ({path})")
        except (OSError, AttributeError):
            continue
    return "no OpenBLAS loaded: " + (", ".join(sorted(paths)) or "no BLAS found")
