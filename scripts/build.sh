#!/usr/bin/env bash
# Configures and builds ferrowyn for one Python interpreter: build.sh PYTHON BUILD_DIR [cmake args]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=$1 dir=$2
shift 2
cmake -S "$root" -B "$dir" -G Ninja -DPython_EXECUTABLE="$python" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; exit 1; }
cmake --build "$dir" -j "$(nproc)"
