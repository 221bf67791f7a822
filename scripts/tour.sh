#!/usr/bin/env bash
# Sets up, builds the module for Debian's Python and runs the tour of the library.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh >/dev/null
mkdir -p build
bash scripts/build.sh /usr/bin/python3 build/py311 >/dev/null
PYTHONPATH="$root" /usr/bin/python3 -P examples/tour.py
