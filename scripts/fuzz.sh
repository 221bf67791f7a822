#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz/ with AddressSanitizer and UndefinedBehaviorSanitizer
# (any report aborts) and runs each briefly: first over its committed inputs in
# tests/fuzz/corpus/<target>/ (seeds and replayed crash inputs), then for a fixed number of
# mutations from seed 1, so that the test command's run is short and repeatable.
#
#   bash scripts/fuzz.sh                  # the short run of every target (part of scripts/test.sh)
#   bash scripts/fuzz.sh TARGET...        # the short run of some targets (e.g. fuzz_from_coo)
#
# Long runs search for new faults: FUZZ_SECONDS=3600 bash scripts/fuzz.sh [TARGET...] runs each
# target that long from a random seed, keeping the inputs it finds in build/fuzz/corpus/<target>/
# and any crashing input in build/fuzz/artifacts/. A crash input committed under
# tests/fuzz/corpus/<target>/ is replayed by every short run from then on.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

cxx=${FUZZ_CXX:-clang++-14}
out=build/fuzz
runs=${FUZZ_RUNS:-20000}
seconds=${FUZZ_SECONDS:-}
mkdir -p "$out/obj" "$out/artifacts"

# -O1 keeps the sanitizers' reports exact while running fast enough; no -march, and no contraction.
flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -Iinclude
       -Wall -Wextra -Wconversion -Werror
       -fsanitize=address,undefined -fno-sanitize-recover=all)

# Whether $1 is missing or older than a file under the given folders.
stale() {
    local file=$1
    shift
    [ ! -e "$file" ] || [ -n "$(find "$@" -newer "$file" -print -quit)" ]
}

# Compiles run in the background, at most one per core (instrumented compiles take much memory);
# wait_all fails if any of them failed.
pids=()
jobs_max=$(nproc)
wait_all() {
    local pid status=0
    for pid in "${pids[@]}"; do wait "$pid" || status=1; done
    pids=()
    [ "$status" -eq 0 ] || { echo "fuzz: build failed" >&2; exit 1; }
}
throttle() { if [ "${#pids[@]}" -ge "$jobs_max" ]; then wait_all; fi; }

# The GEMM library is compiled once, instrumented, and linked into every target.
gemm_lib=$out/libgemm_fuzz.a
if stale "$gemm_lib" src include; then
    objects=()
    for src in src/*.cpp; do
        obj=$out/obj/$(basename "${src%.cpp}").o
        throttle
        "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj" &
        pids+=($!)
        objects+=("$obj")
    done
    wait_all
    rm -f "$gemm_lib"
    ar rcs "$gemm_lib" "${objects[@]}"
fi

if [ $# -gt 0 ]; then targets=("$@"); else
    targets=()
    for src in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "${src%.cpp}")"); done
fi

for target in "${targets[@]}"; do
    if stale "$out/$target" include tests/fuzz "$gemm_lib"; then
        throttle
        "$cxx" "${flags[@]}" -fsanitize=fuzzer "tests/fuzz/$target.cpp" "$gemm_lib" -lpthread \
            -o "$out/$target" &
        pids+=($!)
    fi
done
wait_all

# Huge requested sizes must come back as exceptions, as they do outside the sanitizer.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
    corpus=tests/fuzz/corpus/$target
    mkdir -p "$corpus"
    if [ -n "$seconds" ]; then
        mkdir -p "$out/corpus/$target"
        "$out/$target" -max_total_time="$seconds" -artifact_prefix="$out/artifacts/$target-" \
            -rss_limit_mb=4096 "$out/corpus/$target" "$corpus"
    else
        echo "== $target: $(ls "$corpus" | wc -l) committed inputs, then $runs runs from seed 1"
        # A scratch copy of the corpus, so that the run adds nothing to the committed one.
        scratch=$out/scratch/$target
        rm -rf "$scratch" && mkdir -p "$scratch"
        cp -r "$corpus/." "$scratch/"
        log=$out/$target.log
        if ! "$out/$target" -seed=1 -runs="$runs" -artifact_prefix="$out/artifacts/$target-" \
                -rss_limit_mb=4096 "$scratch" >"$log" 2>&1; then
            cat "$log"
            echo "fuzz: $target failed" >&2
            exit 1
        fi
        grep -E '^Done' "$log" || true
    fi
done
echo "fuzz: all targets passed"
