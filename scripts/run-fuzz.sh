#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded number of inputs, on a copy of the
# seed corpus in a temporary folder that is removed afterwards (also when the
# run is interrupted). Exit status: the fuzzer's.
# usage: run-fuzz.sh TARGET RUNS [SEED_CORPUS_DIR]
# NODVANE_FUZZ_RUNS overrides RUNS (for longer runs by hand).
set -euo pipefail
target=$1
runs=${NODVANE_FUZZ_RUNS:-$2}
seeds=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ -n "$seeds" ] && [ -d "$seeds" ]; then
  cp -r "$seeds"/. "$work"/
fi
# Not exec: this shell must outlive the fuzzer to remove the folder.
status=0
"$target" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$work" || status=$?
exit $status
