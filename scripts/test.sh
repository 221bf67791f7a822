#!/usr/bin/env bash
# Sets up, builds everything and runs every test: the C++ tests and the fuzz targets, the Python
# tests under Debian's Python 3.11 and, when pyenv has one, under CPython 3.13, then all of it
# again under the sanitizers.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh
mkdir -p build

debian_python=/usr/bin/python3
bash scripts/build.sh "$debian_python" build/py311
ctest --test-dir build/py311 --output-on-failure -j "$(nproc)"
# Short fixed-seed runs of the libFuzzer targets under ASan and UBSan (long runs: see the script).
bash scripts/fuzz.sh

# -P keeps the working folder off sys.path, so the package is found only through PYTHONPATH.
run_pytest() {
    local python=$1 extra_path=${2:-}
    echo "== Python tests under $("$python" -c 'import sys; print(sys.version.split()[0])')"
    PYTHONPATH="$root${extra_path:+:$extra_path}" "$python" -P -m pytest -q -p no:cacheprovider tests/python
}
run_pytest "$debian_python"

# The array API conformance suite (community tests at tag 2022.09.30) against ferrowyn.array_api:
# a fixed seed and a few examples per test keep the verdict reproducible and the run short; the
# skips file names each test left out and why. The suite's self-tests (meta/) draw unsigned
# integer types at import, which the library does not have, so they stay out, and so does
# test_floor, which fails in Hypothesis's strategy for the same reason (the skips file matches
# id prefixes, and its id is a prefix of test_floor_divide's).
conformance=${FERROWYN_CONFORMANCE:-$root/../shared/conformance/array-api-tests}
if [ -x "$conformance/run" ]; then
    echo "== array API conformance suite"
    PYTHONPATH="$root" "$conformance/run" ferrowyn.array_api --skips tests/array_api_skips.txt \
        --max-examples 20 --hypothesis-seed 1 -q --ignore=array_api_tests/meta \
        -k "not (test_floor and not test_floor_divide)"
else
    echo "== array API conformance suite not found at $conformance: its run is skipped"
fi

pyenv_root=$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")
python313=$(ls -d "$pyenv_root"/versions/3.13.* 2>/dev/null | sort -V | tail -n 1 || true)
if [ -n "$python313" ] && [ -x "$python313/bin/python3" ]; then
    bash scripts/build.sh "$python313/bin/python3" build/py313 -DFERROWYN_BUILD_TESTS=OFF
    # Debian's pytest is pure Python and runs on 3.13 from its dist-packages folder; NumPy there
    # is built for 3.11, so the tests that use it as an oracle skip themselves.
    run_pytest "$python313/bin/python3" /usr/lib/python3/dist-packages
else
    echo "== Python 3.13 not found under $pyenv_root/versions: its test run is skipped"
fi

# The C++ tests and the whole Python suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the pool and product tests under ThreadSanitizer.
bash scripts/sanitize.sh
