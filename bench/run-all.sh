#!/usr/bin/env bash
# Builds the benchmarks in a Release build (build/release) and runs them all:
# the whole program under load (bench_e2e_program: the real `nodvane`,
# headless, simulated Wii Remote, raw-socket VRPN clients on 127.0.0.1) and
# every Google Benchmark program in bench/. Prints one Markdown table.
#
#   bash bench/run-all.sh            # about 6 minutes
#   E2E_SECONDS=30 bash bench/run-all.sh
#   QUICK=1 bash bench/run-all.sh    # shorter runs, for a smoke test
#   NODVANE_JOBS=4 bash bench/run-all.sh  # at most 4 parallel build jobs (default: all cores)
#
# The program's port 3883 must be free (the script waits up to a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
seconds=${E2E_SECONDS:-10}
gb_min_time=${GB_MIN_TIME:-0.5}
if [ -n "${QUICK:-}" ]; then seconds=3; gb_min_time=0.05; fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNODVANE_BENCH=ON >/dev/null
mapfile -t gb_targets < <(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(bench_[A-Za-z0-9_]*\).*/\1/p' |
  grep -v -E '^bench_(e2e_program|layer_server|model_accuracy)$' | sort -u)
cmake --build "$build" -j "${NODVANE_JOBS:-$(nproc)}" --target bench_e2e_program bench_model_accuracy "${gb_targets[@]}" >/dev/null

port_busy() { ss -Hltun 2>/dev/null | awk '{print $5}' | grep -q ':3883$'; }
for _ in $(seq 60); do port_busy || break; sleep 1; done
if port_busy; then echo "run-all.sh: port 3883 is in use; stop the program using it" >&2; exit 1; fi

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
e2e() {
  # One scenario, one row; a failed scenario still gets a row. A scenario
  # with --windowed runs on an Xvfb display of its own.
  local wrap=()
  case " $* " in *" --windowed "*) wrap=(scripts/run-under-xvfb.sh) ;; esac
  if ! "${wrap[@]}" "$build/bench/bench_e2e_program" "$@" --seconds "$seconds" >>"$rows" 2>"$rows.err"; then
    echo "| $* | | | | | | | FAILED: $(tail -1 "$rows.err" | tr '|' '/') |" >>"$rows"
  fi
  rm -f "$rows.err"
}
# Side by side: the simulator's path, the real Wii Remote path (cwiid,
# against the double of its library: tests/support/cwiid_double) and the
# program with its windows (on an Xvfb of its own), with its first tab and
# with the Camera tab shown.
for motion in still moving; do
  e2e idle --motion "$motion"
  e2e idle --motion "$motion" --wiimote cwiid
  e2e idle --motion "$motion" --windowed yes
  e2e idle --motion "$motion" --windowed yes --tab camera
done
e2e latency --path tcp --clients 1
e2e latency --path tcp --clients 1 --wiimote cwiid
# The program and its VRPN layer alone, side by side on the same paths and
# client counts, so that the ratio below compares figures of one run.
for path in tcp lob; do
  for n in 1 64 256; do
    e2e latency --path "$path" --clients "$n"
    e2e layer --path "$path" --clients "$n"
  done
done
# The program kept on one CPU (nodvane --cpu): the last CPU this script may use.
cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' '\n' | tail -1 | sed 's/.*-//')
e2e idle --motion still --cpu "$cpu"
e2e idle --motion moving --cpu "$cpu"
for path in tcp lob; do
  for n in 1 64; do
    e2e latency --path "$path" --clients "$n" --cpu "$cpu"
  done
done
e2e schedule --motion still
e2e schedule --motion moving
e2e stalled --clients 64

for t in "${gb_targets[@]}"; do
  exe="$build/bench/$t"
  [ -x "$exe" ] || continue
  # CSV: name,iterations,real_time,cpu_time,time_unit,...,error_message[,counters...]
  "$exe" --benchmark_format=csv --benchmark_min_time="$gb_min_time" 2>/dev/null |
    awk -F, -v prog="$t" '
      /^name,/ { for (i = 1; i <= NF; i++) h[i] = $i; n = NF; next }
      n && NF >= 5 {
        name = $1; gsub(/"/, "", name)
        extra = ""
        for (i = 11; i <= n; i++) if ($i != "") extra = extra sprintf(" %s=%s", h[i], $i)
        printf "| %s/%s | | %s %s | | | | | cpu %s %s%s |\n", prog, name, $3, $5, $4, $5, extra
      }' >>"$rows" || echo "| $t | | | | | | | FAILED |" >>"$rows"
done

echo
echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(uname -sr)"
echo
echo "| benchmark | clients | median ms | p99 ms | max ms | lost | CPU % of a core | notes |"
echo "|---|---|---|---|---|---|---|---|"
cat "$rows"
# Program / layer, median and p99, for each path and client count measured.
awk -F'|' '
  function trim(x) { gsub(/^ +| +$/, "", x); return x }
  { name = trim($2); n = trim($3) }
  name ~ /^latency (tcp|lob)$/ { split(name, w, " "); pm[w[2] " " n] = trim($4); pp[w[2] " " n] = trim($5) }
  name ~ /^latency (tcp|lob), one CPU$/ { split(name, w, "[ ,]+"); pm[w[2] " " n " one CPU"] = trim($4); pp[w[2] " " n " one CPU"] = trim($5) }
  name ~ /^layer fan-out (tcp|lob)$/ { split(name, w, " "); lm[w[3] " " n] = trim($4); lp[w[3] " " n] = trim($5) }
  END {
    for (k in pm) {
      split(k, w, " ")
      l = w[1] " " w[2]
      if (!((l in lm) && lm[l] > 0 && lp[l] > 0)) continue
      printf "| ratio program%s / layer, %s | %s | %.2f | %.2f | | | | program %s / %s ms, layer %s / %s ms (median / p99) |\n", \
        (k == l ? "" : " on one CPU"), w[1], w[2], pm[k] / lm[l], pp[k] / lp[l], pm[k], pp[k], lm[l], lp[l]
    }
  }' "$rows" | sort
# The six-degree pose against the simulator's true pose, and the identity
# script (a table of its own: its columns are errors, not latencies).
echo
"$build/bench/bench_model_accuracy" || echo "bench_model_accuracy FAILED"
