#!/usr/bin/env bash
# Builds the C++ tests and the extension with AddressSanitizer and UndefinedBehaviorSanitizer into
# build/asan and runs ctest and the whole Python suite there, then builds the C++ tests with
# ThreadSanitizer into build/tsan and runs the tests of the parallel paths. Any report fails the
# script.
#
#   bash scripts/sanitize.sh          # both runs (part of scripts/test.sh)
#   bash scripts/sanitize.sh asan     # one of them: asan or tsan
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

debian_python=/usr/bin/python3
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(asan tsan)
mkdir -p build

run_asan() {
    local dir=build/asan
    # The module goes into a package folder of its own, so the normal one stays untouched.
    bash scripts/build.sh "$debian_python" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFERROWYN_SANITIZE=address,undefined -DFERROWYN_PACKAGE_DIR="$root/$dir/pkg/ferrowyn"
    # allocator_may_return_null: huge requested sizes must still come back as exceptions.
    export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"

    # Debian's python3 does not link libstdc++: preloaded alone, libasan would miss its
    # exception hooks and abort on the first C++ exception. Leak detection stays off because the
    # interpreter keeps much of its memory until exit.
    local preload
    preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so.6)"
    echo "== Python tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0 LD_PRELOAD="$preload" \
        PYTHONPATH="$root/$dir/pkg" "$debian_python" -P -m pytest -q -p no:cacheprovider tests/python
}

run_tsan() {
    local dir=build/tsan
    local tests=(test_thread_pool test_reduce test_gemm test_products test_lu test_qr
                 test_cholesky test_eigen_sym test_elementwise test_sparse test_sort)
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFERROWYN_SANITIZE=thread -DFERROWYN_BUILD_PYTHON=OFF >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "$(nproc)" --target "${tests[@]}"
    # ThreadSanitizer does not follow a fork inside a multithreaded process: the GlobalPool cases,
    # each run in a forked child, stay out of this run (the normal and ASan runs cover them).
    export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
    local test filter
    for test in "${tests[@]}"; do
        filter='*'
        [ "$test" != test_thread_pool ] || filter='-GlobalPool.*'
        echo "== $test under ThreadSanitizer (filter $filter)"
        "$dir/tests/cpp/$test" --gtest_filter="$filter" --gtest_brief=1
    done
}

for run in "${runs[@]}"; do
    case $run in
        asan) run_asan ;;
        tsan) run_tsan ;;
        *) echo "sanitize.sh: unknown run '$run' (asan or tsan)" >&2; exit 2 ;;
    esac
done
