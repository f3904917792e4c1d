#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test: the unit,
# net, gui and e2e tests in a sanitizer build (AddressSanitizer +
# UndefinedBehaviorSanitizer, build/asan), the unit and net tests again in a
# Release build (build/release), so that a test that holds only under the
# sanitizer is caught (with the install and package checks, label dist), then the fuzz targets (clang + libFuzzer, build/fuzz)
# for a bounded number of inputs. Warnings are errors when CI is set.
# NODVANE_JOBS caps the parallel build and test jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${NODVANE_JOBS:-$(nproc)}
werror=OFF
[ -n "${CI:-}" ] && werror=ON

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Asan -DNODVANE_WERROR=$werror -DNODVANE_BENCH=OFF
cmake --build build/asan -j "$jobs"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNODVANE_WERROR=$werror -DNODVANE_BENCH=OFF
cmake --build build/release -j "$jobs"

cmake -S . -B build/fuzz -DNODVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNODVANE_WERROR=$werror
cmake --build build/fuzz -j "$jobs" --target fuzz_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE '^dist$' 2>&1 | tee -a "$log" || status=1
ctest --test-dir build/release --output-on-failure -j "$jobs" -L '^(unit|net|dist)$' 2>&1 | tee -a "$log" || status=1
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" 2>&1 | tee -a "$log" || status=1

# One closing line over the three runs: "tests passed, F tests failed out of T".
read -r failed total < <(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$log" |
  awk '{f += $1; t += $2} END {print f + 0, t + 0}')
echo
echo "$((total - failed)) passed, $failed failed"
[ "$total" -gt 0 ] || status=1
exit $status
