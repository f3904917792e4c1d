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
ctest --test-dir build/asan --output-on-failure -j "$jobs" || status=1
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" || status=1
exit $status
