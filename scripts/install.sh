#!/usr/bin/env bash
# Builds ferrowyn for one Python interpreter and installs it: the Python package (module,
# __init__.py, stubs, py.typed) where that interpreter finds it, and the C++ package (headers,
# GEMM library, CMake config for `find_package(ferrowyn CONFIG)`) under the install prefix.
#
#   bash scripts/install.sh [PYTHON] [cmake --install arguments]
#
#   bash scripts/install.sh                          # Debian's /usr/bin/python3, prefix /usr/local
#   bash scripts/install.sh ~/.pyenv/versions/3.13.0/bin/python3
#   bash scripts/install.sh /usr/bin/python3 --prefix "$HOME/.local"   # all of it under a prefix
#   bash scripts/install.sh /usr/bin/python3 --component python        # the Python package alone
#   bash scripts/install.sh /usr/bin/python3 --component cpp           # the C++ package alone
#
# The build goes to build/install-<python version> (no C++ tests), so one folder per interpreter;
# its install_manifest.txt lists every installed file. Under a prefix the interpreter does not
# search, the package lands in the folder its own scheme names there (e.g.
# PREFIX/lib/python3.13/site-packages), which PYTHONPATH must then name.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

python=/usr/bin/python3
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    python=$1
    shift
fi
resolved=$(command -v "$python" || true)
[ -n "$resolved" ] || { echo "install.sh: no Python interpreter at '$python'" >&2; exit 2; }
python=$resolved
version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')

bash "$root/scripts/setup.sh"
dir="$root/build/install-$version"
mkdir -p "$root/build"
# The module goes into the build's own package folder, so the source tree's stays untouched.
bash "$root/scripts/build.sh" "$python" "$dir" -DFERROWYN_BUILD_TESTS=OFF \
    -DFERROWYN_PACKAGE_DIR="$dir/pkg/ferrowyn"
cmake --install "$dir" "$@"
