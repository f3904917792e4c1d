#!/usr/bin/env bash
# Runs one libFuzzer target in two steps: first every seed of its corpus
# once (the fixed list), then a bounded random run from a fixed random seed
# on a copy of the corpus in a temporary folder that is removed afterwards
# (also when the run is interrupted). With the seed fixed, a run does the
# same inputs each time: it finds a fault every time or never, so it cannot
# flake. Exit status: the first step that failed (the fuzzer's status).
#
# usage: run-fuzz.sh TARGET RUNS [SEED_CORPUS_DIR]
#   NODVANE_FUZZ_RUNS=N      N random inputs instead of RUNS
#   NODVANE_FUZZ_SECONDS=S   run for S seconds instead (600: a 10-minute run;
#                            unbounded in inputs unless NODVANE_FUZZ_RUNS is set)
#   NODVANE_FUZZ_SEED=K      the random seed (default 1; 0: a new one each run)
set -euo pipefail
target=$1
runs=${NODVANE_FUZZ_RUNS:-$2}
seeds=${3:-}
seed=${NODVANE_FUZZ_SEED:-1}
limits=(-max_len=4096 -timeout=10 -rss_limit_mb=2048)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Not exec: this shell must outlive the fuzzer to remove the folder.
if [ -n "$seeds" ] && [ -d "$seeds" ]; then
  mapfile -d '' files < <(find "$seeds" -type f -print0 | sort -z)
  if [ "${#files[@]}" -gt 0 ]; then
    echo "run-fuzz: ${#files[@]} seeds of $seeds"
    status=0
    "$target" "${limits[@]}" "${files[@]}" || status=$?
    [ "$status" -eq 0 ] || exit "$status"
  fi
  cp -r "$seeds"/. "$work"/
fi

bounds=(-runs="$runs")
if [ -n "${NODVANE_FUZZ_SECONDS:-}" ]; then
  bounds=(-max_total_time="$NODVANE_FUZZ_SECONDS")
  [ -n "${NODVANE_FUZZ_RUNS:-}" ] && bounds+=(-runs="$NODVANE_FUZZ_RUNS")
fi
echo "run-fuzz: random inputs, seed $seed, ${bounds[*]}"
status=0
"$target" -seed="$seed" "${bounds[@]}" "${limits[@]}" -print_final_stats=1 "$work" || status=$?
exit $status
