#!/usr/bin/env bash
# Builds the tracker and nodvane-print (Release, build/release) and starts the
# tracker with the simulated Wii Remote; arguments go to nodvane (e.g.
# --headless, --port 3884; see build/release/gui/nodvane --help).
# NODVANE_WIIMOTE=cwiid (or replay:FILE) chooses another source. Without a
# display (or with --headless or NODVANE_HEADLESS=1) it runs without windows;
# Ctrl-C ends it. NODVANE_JOBS caps the parallel build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNODVANE_BENCH=OFF >/dev/null
cmake --build build/release --target nodvane nodvane-print -j "${NODVANE_JOBS:-$(nproc)}"
export NODVANE_WIIMOTE=${NODVANE_WIIMOTE:-sim}
exec build/release/gui/nodvane "$@"
