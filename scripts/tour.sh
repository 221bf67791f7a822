#!/usr/bin/env bash
# The main job: sets up, builds the module for Debian's Python and runs the tour of the library
# (examples/tour.py). Exits non-zero when a build step or one of the tour's checks fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
python=/usr/bin/python3
dir=build/py311

bash scripts/setup.sh >/dev/null
mkdir -p build
echo "tour: building the module for $python in $dir (a few minutes the first time)"
# Configured as scripts/build.sh configures it, so that the test command reuses this build; the
# tour needs the module alone, not the C++ tests.
cmake -S "$root" -B "$dir" -G Ninja -DPython_EXECUTABLE="$python" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$(nproc)" --target _ferrowyn_nb >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log"; exit 1; }
PYTHONPATH="$root" "$python" -P examples/tour.py
