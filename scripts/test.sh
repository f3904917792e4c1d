#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test: the unit,
# net, gui and e2e tests in a sanitizer build (AddressSanitizer +
# UndefinedBehaviorSanitizer), then the fuzz targets (clang + libFuzzer) for a
# bounded number of inputs. Warnings are errors when CI is set.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
werror=OFF
[ -n "${CI:-}" ] && werror=ON

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Asan -DNODVANE_WERROR=$werror -DNODVANE_BENCH=OFF
cmake --build build/asan -j "$jobs"

cmake -S . -B build/fuzz -DNODVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNODVANE_WERROR=$werror
cmake --build build/fuzz -j "$jobs" --target fuzz_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
ctest --test-dir build/asan --output-on-failure -j "$jobs" 2>&1 | tee -a "$log" || status=1
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" 2>&1 | tee -a "$log" || status=1

# One closing line over both runs: "tests passed, F tests failed out of T".
read -r failed total < <(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$log" |
  awk '{f += $1; t += $2} END {print f + 0, t + 0}')
echo
echo "$((total - failed)) passed, $failed failed"
[ "$total" -gt 0 ] || status=1
exit $status
