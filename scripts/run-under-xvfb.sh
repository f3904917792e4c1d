#!/usr/bin/env bash
# usage: run-under-xvfb.sh COMMAND [ARGS...]
# Runs COMMAND on a new Xvfb display and stops the server afterwards. The
# server picks a free display number itself (-displayfd), so tests started in
# parallel never race for one (xvfb-run -a can hand two of them the same
# number). -noreset: the server never regenerates when its last client goes;
# a test that closes its display and opens a new one (one per session) would
# otherwise connect during the reset, and such a connection is never answered
# (the client waits in XOpenDisplay for good). The server's standard output
# is not ours, so that it never keeps the caller's pipe open (ctest reads it
# to the end); at the end it is sent SIGTERM and, when it has not gone 5 s
# later, SIGKILL, so that a server that does not end never keeps the caller
# waiting. Exit status: COMMAND's, or 1 when no server could be started.
set -uo pipefail
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" >/dev/null 2>"$dir/xvfb.log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null
  for _ in $(seq 100); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
number=$(tr -dc '0-9' < "$dir/display")
if [ -z "$number" ]; then
  echo "run-under-xvfb: Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$number" XAUTHORITY=/dev/null "$@"
